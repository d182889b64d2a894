#pragma once
// The hand-over's name for the one descriptor owner (core/unique_fd.h).

#include "core/unique_fd.h"

namespace kestro::handover {

using kestro::UniqueFd;

}  // namespace kestro::handover
