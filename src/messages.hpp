// SPDX-License-Identifier: MIT
// Every line the program prints other than its report.
#pragma once

#include "version.hpp"

namespace skorvel::msg {

// Holds the program's fixed texts as string literals, none with a trailing newline. The title
// joins adjacent literals, so SKORVEL_VERSION must expand to a string literal.
inline constexpr const char* title =
    "skorvel " SKORVEL_VERSION " - the best-scoring words from your letters";
inline constexpr const char* usage = "usage: skorvel letters max-word-size";
inline constexpr const char* too_many_letters = "error, too many letters";
// The file name is spelled out both here and in cannot_read, so a renamed dictionary means
// changing both.
inline constexpr const char* cannot_open =
    "error, couldn't open words-en.txt, the dictionary file.";
inline constexpr const char* cannot_read =
    "error, couldn't read words-en.txt, the dictionary file.";
inline constexpr const char* size_too_small = "need at least 1 letter in destination word";
inline constexpr const char* illegal_letter = "illegal letter in letters";

}  // namespace skorvel::msg
