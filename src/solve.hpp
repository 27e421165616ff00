// SPDX-License-Identifier: MIT
// The solve: the dictionary's words that fit the rack, offered to the
// ranking.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.hpp"
#include "letters.hpp"
#include "ranking.hpp"
#include "reader.hpp"

namespace skorvel {

// Reads the dictionary `fd` once and offers every word of at most
// `maxsize` bytes that fits the rack `have` to `rank`, with its score.
// Fails on a read error, or when the read buffer cannot be had.
ReadResult rank_words(int fd, const LetterTally& have, std::int32_t maxsize, Ranking& rank,
                      std::size_t blocksize = kBlockSize, Kernel kernel = kernel_choice().kernel);

// rank_words over the bytes [from, to) of `fd` alone (see read_range),
// into a ranking of their own.
ReadResult rank_range(int fd, std::uint64_t from, std::uint64_t to, const LetterTally& have,
                      std::int32_t maxsize, Ranking& rank, std::size_t blocksize, Kernel kernel);

// The filter that lets through only words that may enter `rank`: at most
// `maxsize` bytes and no longer than the rack, made of the rack's letters,
// and scoring more than the tenth place.
WordFilter rack_filter(const LetterTally& have, std::int32_t maxsize, const Ranking& rank);

}  // namespace skorvel
