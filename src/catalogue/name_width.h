#pragma once
// How wide a channel name shows, measured cheaply in columns on the download worker, so that the
// list box measures in pixels only its widest few rows, not 100,000 of them, on the ui thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalogue/channel_list.h"

namespace kestro {

// The most characters of a name that a row shows, followed by "…" when the name is longer; the
// stored name, the search and the favourites keep the whole name.
inline constexpr std::size_t DISPLAY_NAME_LIMIT = 2000;

// The length in bytes of the part of a UTF-8 name that a row shows: its first DISPLAY_NAME_LIMIT
// characters, or all of it.
std::size_t shown_name_bytes(std::string_view utf8);

// Columns of a UTF-8 text: 1 a character, 2 for East Asian wide ones and most emoji, 0 for
// combining marks and format characters (a Devanagari vowel sign, a zero-width joiner). Invalid
// UTF-8 counts 1 a byte, as its replacement characters show.
std::uint32_t name_columns(std::string_view utf8);

// Fills list.columns with the columns of every name as its row shows it (its first
// DISPLAY_NAME_LIMIT characters, and one for the "…" of a longer one), capped at UINT16_MAX. Meant
// for the worker thread.
void measure_names(ChannelList& list);

}  // namespace kestro
