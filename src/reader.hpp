// SPDX-License-Identifier: MIT
// The dictionary reader: one forward pass over a file, or over one range
// of it, through one fixed buffer, handing each word that the filter lets
// through to a sink.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.hpp"

namespace skorvel {

// The most one read() asks for: within the level-2 cache, and past the
// size at which the block size stops mattering to the kernels. The first
// kRampBytes of a pass are read kRampBlock at a time (see reader.cpp).
// doc/performance.md has the measurements behind these.
inline constexpr std::size_t kBlockSize = std::size_t{256} * 1024;
inline constexpr std::size_t kRampBlock = std::size_t{64} * 1024;
inline constexpr std::uint64_t kRampBytes = std::uint64_t{4} << 20;

// How a pass reads: the kernel that finds the words (chosen once per run,
// see choose_kernel) and the most one read asks for.
struct ReadOptions {
  Kernel kernel = Kernel::scalar_mask;
  std::size_t blocksize = kBlockSize;
};

// How a read of the dictionary, or of one range of it, went.
enum class ReadStatus : std::uint8_t {
  ok,
  no_memory,   // the buffer could not be had; nothing was read
  read_error,  // a read failed part of the way
};

struct ReadResult {
  ReadStatus status = ReadStatus::ok;
  int error = 0;  // the errno of the failure (ENOMEM for no_memory), or 0
  // A range read: the file ended before the range did (it shrank while
  // being read), so nothing after the range is part of the pass.
  bool ended_early = false;
  // The kernel that found the words: the one asked for, or the tier below
  // it that took the filter (WordFinder).
  Kernel kernel = Kernel::scalar_mask;

  bool ok() const { return status == ReadStatus::ok; }
};

// The calls through which every read of a dictionary goes: ::read and
// ::pread, unless a test has put its own in their place. Set them before a
// pass starts, never during one.
struct ReadCalls {
  ssize_t (*read)(int fd, void* into, std::size_t n);
  ssize_t (*pread)(int fd, void* into, std::size_t n, off_t at);
};
ReadCalls& read_calls();

// Reads [at, at + n) of `fd` with pread(), for as long as it takes: short
// reads and reads cut off by a signal are carried on. Returns the bytes
// read, fewer than n only at the end of the file, or -1 with errno set on
// a read error.
ssize_t read_at(int fd, char* into, std::size_t n, std::uint64_t at);

// Opens a dictionary for reading. Returns the descriptor, or -1 with
// errno set when the file cannot be opened or is a directory (EISDIR).
int open_dictionary(const char* path);

// Reads `fd` to its end and hands every word that `filter` lets through to
// `sink`, in file order. A run of more than kMaxWord bytes is skipped
// whole, however many blocks it spans. Fails on a read error, or if the
// buffer cannot be allocated.
ReadResult read_words(int fd, const WordFilter& filter, const WordSink& sink,
                      const ReadOptions& options);

// One pass fed from outside, piece by piece, as read_words feeds it from
// a descriptor (read_words is a loop over it): the caller writes at most
// blocksize() bytes at block(), hands them on with take(), and calls
// finish() after the last piece. The words handed to `sink` are the same
// whatever the sizes of the pieces.
class WordStream {
 public:
  WordStream(const WordFilter& filter, const WordSink& sink, const ReadOptions& options);
  ~WordStream();
  WordStream(const WordStream&) = delete;
  WordStream& operator=(const WordStream&) = delete;

  // False if the buffer could not be allocated: then nothing else may be
  // called.
  bool ok() const { return mem_ != nullptr; }
  // Where the next piece goes, at most blocksize() bytes (at least 1).
  char* block() const;
  std::size_t blocksize() const { return blocksize_; }
  // The `got` bytes (1 to blocksize()) just written at block().
  void take(std::size_t got);
  // The end of the input: the word that it cut, if any, is handed on.
  void finish();
  // The kernel that finds the words.
  Kernel kernel() const { return finder_.kernel(); }

 private:
  WordFinder finder_;
  WordSink sink_;
  std::size_t blocksize_;
  char* mem_;  // as allocated; the carry room starts at aligned_start(mem_)
  std::size_t carry_ = 0;
  bool skipping_ = false;
};

// read_words over the bytes [from, to) of `fd` alone, read with pread(),
// as if they were the whole file; the file position is left alone. The
// range should start at a word boundary (offset 0, or just after a
// white-space byte) and end at one (just after a white-space byte, or at
// the end of the file), so that no word or run crosses its edges. If the
// file ends before `to`, what was read is ranked as if the range ended
// there, and the result says so (ended_early).
ReadResult read_range(int fd, std::uint64_t from, std::uint64_t to, const WordFilter& filter,
                      const WordSink& sink, const ReadOptions& options);

}  // namespace skorvel
