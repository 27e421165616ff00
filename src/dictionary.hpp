// The dictionary reader: one forward pass over a file through one fixed
// buffer, handing on the words that can still matter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels.hpp"
#include "letters.hpp"
#include "ranking.hpp"

namespace skorvel {

// 256 KiB per read() measured fastest; larger blocks fall out of the
// caches between the read's copy and the scan (4 MiB was clearly slower).
inline constexpr std::size_t kBlockSize = std::size_t{256} * 1024;

// Opens a dictionary for reading. Returns the descriptor, or -1 when the
// file cannot be opened or is a directory.
int open_dictionary(const char* path);

// Reads `fd` to its end and hands every run of at most `filter.maxlen`
// non-white-space bytes, all of them in `filter`'s keep set, to `sink`.
// Longer runs are skipped whole, however many blocks they span. Returns
// false on a read error. `blocksize` is the most one read() asks for.
bool read_words(int fd, const WordFilter& filter, const WordSink& sink,
                std::size_t blocksize = kBlockSize, Kernel kernel = best_kernel());

// The scan of a run: every word of the dictionary at most `maxsize` bytes
// long that fits the rack is offered to the ranking with its total.
// Returns false on a read error.
bool scan(int fd, const LetterTally& have, std::int32_t maxsize, Ranking& rank,
          std::size_t blocksize = kBlockSize, Kernel kernel = best_kernel());

}  // namespace skorvel
