// SPDX-License-Identifier: MIT
// What a word of the dictionary is: a run of bytes between white space.
#pragma once

#include <cstddef>

namespace skorvel {

// Space, tab, line feed, vertical tab, form feed and carriage return
// separate words; every other byte, NUL and 0x80 to 0xFF included, is part
// of one.
constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The longest word examined, in bytes. A longer run is not a word: it is
// skipped whole, never cut into pieces.
inline constexpr std::size_t kMaxWord = 249;

}  // namespace skorvel
