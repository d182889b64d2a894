#pragma once
// How wide a channel name shows, measured cheaply in columns on the download worker, so that the
// list box measures in pixels only its widest few rows, not 100,000 of them, on the ui thread.

#include <cstdint>
#include <string_view>

#include "catalogue/channel_list.h"

namespace kestro {

// Columns of a UTF-8 text: 1 a character, 2 for East Asian wide ones and most emoji, 0 for
// combining marks and format characters (a Devanagari vowel sign, a zero-width joiner). Invalid
// UTF-8 counts 1 a byte, as its replacement characters show.
std::uint32_t name_columns(std::string_view utf8);

// Fills list.columns with name_columns() of every name, capped at UINT16_MAX. Meant for the
// worker thread.
void measure_names(ChannelList& list);

}  // namespace kestro
