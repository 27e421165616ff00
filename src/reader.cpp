// SPDX-License-Identifier: MIT
#include "reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace skorvel {

namespace {

ssize_t system_read(int fd, void* into, std::size_t n) { return ::read(fd, into, n); }
ssize_t system_pread(int fd, void* into, std::size_t n, off_t at) {
  return ::pread(fd, into, n, at);
}

}  // namespace

ReadCalls& read_calls() {
  static ReadCalls calls{system_read, system_pread};
  return calls;
}

ssize_t read_at(int fd, char* into, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got =
        read_calls().pread(fd, into + done, n - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

int open_dictionary(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

namespace {

// Where the blocks come from: read() from the file position to the end,
// or pread() of [at, to) when `positional`. `ended_early` is set when the
// file ends before `to`.
struct Source {
  int fd;
  bool positional;
  std::uint64_t at;
  std::uint64_t to;
  bool ended_early = false;
};

// A positional read longer than this is cut to end on a multiple of it in
// the file, so that a range that starts anywhere is read a whole page at a
// time after its first read: the kernel copies whole pages out of the page
// cache far faster than pieces of them (doc/performance.md).
constexpr std::uint64_t kPageBytes = 4096;

// The next bytes of the source, at most n: one read() or pread(), retried
// when a signal interrupts it. 0 at the end.
ssize_t read_some(Source& src, char* into, std::size_t n) {
  if (src.positional) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, src.to - src.at));
    const auto past = static_cast<std::size_t>((src.at + n) % kPageBytes);
    if (n > past) n -= past;
  }
  if (n == 0) return 0;
  for (;;) {
    const ssize_t got = src.positional
                            ? read_calls().pread(src.fd, into, n, static_cast<off_t>(src.at))
                            : read_calls().read(src.fd, into, n);
    if (got > 0) src.at += static_cast<std::uint64_t>(got);
    if (got == 0 && src.positional) src.ended_early = true;
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Over-long runs are passed over 64 bytes at a time, with a test the
// compiler can vectorise, then byte by byte from the chunk that ends one.
const char* first_space(const char* p, const char* end) {
  for (; end - p >= 64; p += 64) {
    unsigned char any = 0;
    for (int i = 0; i < 64; ++i) {
      any |= static_cast<unsigned char>(is_space(static_cast<unsigned char>(p[i])));
    }
    if (any != 0) break;
  }
  while (p != end && !is_space(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The position just after the last white-space byte of [begin, end), or
// begin if there is none.
const char* after_last_space(const char* begin, const char* end) {
  const char* p = end;
  while (p != begin && !is_space(static_cast<unsigned char>(p[-1]))) --p;
  return p;
}

// Room in front of the block for the start of a word cut by the block's
// end.
constexpr std::size_t kCarry = 256;
static_assert(kCarry >= kMaxWord);

// The block starts on a cache line, as a page read into it does (see
// kPageBytes): the kernel copies it out of the page cache fastest so.
constexpr std::size_t kBlockAlign = 64;

// The buffer for a block of `blocksize` bytes, or nullptr. It is aligned
// by hand, within kBlockAlign - 1 bytes more: aligned_alloc takes more
// memory than that, and on threads each pass must fit where the single
// pass fits.
char* allocate_buffer(std::size_t blocksize) {
  constexpr std::size_t kAround = kCarry + kKernelSlack + kBlockAlign - 1;
  return blocksize <= SIZE_MAX - kAround ? static_cast<char*>(std::malloc(blocksize + kAround))
                                         : nullptr;
}

// Where the buffer's carry room starts, so that the block after it is on a
// cache line.
char* aligned_start(char* buffer) {
  const auto off = reinterpret_cast<std::uintptr_t>(buffer + kCarry) % kBlockAlign;
  return off == 0 ? buffer : buffer + (kBlockAlign - off);
}

}  // namespace

// The buffer is laid out as
//
//   [ carry room: kCarry ][ block: blocksize ][ slack: kKernelSlack ]
//                         ^ every piece of input lands here
//
// Invariant before each take(): the `carry` bytes just before the block
// hold the start of a word that the previous piece ended in, at most
// maxlen (so at most kMaxWord) bytes long. A word that grows past maxlen
// can never be handed on, so it is dropped and the stream skips to the
// next white space instead (`skipping`); carry is then 0.
//
// The slack after the bytes taken is filled with spaces: the kernels read
// whole vectors past the end of their region, and spaces there neither
// start nor extend a word, so what they see past the end is harmless.
WordStream::WordStream(const WordFilter& filter, const WordSink& sink, const ReadOptions& options)
    : finder_(filter, options.kernel),
      sink_(sink),
      blocksize_(std::max<std::size_t>(options.blocksize, 1)),
      mem_(allocate_buffer(blocksize_)) {}

WordStream::~WordStream() { std::free(mem_); }

char* WordStream::block() const { return aligned_start(mem_) + kCarry; }

void WordStream::take(std::size_t got) {
  char* const here = block();
  const char* const end = here + got;
  std::memset(here + got, ' ', kKernelSlack);
  const char* begin = here - carry_;
  if (skipping_) {
    begin = first_space(here, end);
    if (begin == end) return;
    skipping_ = false;
  }
  const char* const tail = after_last_space(begin, end);
  if (tail != begin) finder_.find(begin, tail, sink_);
  const auto rest = static_cast<std::size_t>(end - tail);
  if (rest > finder_.maxlen()) {
    skipping_ = true;
    carry_ = 0;
  } else {
    std::memmove(here - rest, tail, rest);
    carry_ = rest;
  }
}

void WordStream::finish() {
  if (carry_ == 0) return;
  char* const here = block();
  here[0] = ' ';
  std::memset(here + 1, ' ', kKernelSlack);
  finder_.find(here - carry_, here + 1, sink_);
  carry_ = 0;
}

namespace {

// A short run pays for the first touch of every page of the buffer, so
// the first kRampBytes of a pass are read at most kRampBlock at a time: a
// list of a few MB then costs about what `cat` of it costs, and a long
// pass no more than with whole blocks throughout.
ReadResult read_source(Source src, const WordFilter& filter, const WordSink& sink,
                       const ReadOptions& options) {
  WordStream stream(filter, sink, options);
  if (!stream.ok()) return {ReadStatus::no_memory, ENOMEM, false, stream.kernel()};
  const std::size_t blocksize = stream.blocksize();
  for (std::uint64_t done = 0;;) {
    const ssize_t got = read_some(src, stream.block(),
                                  done < kRampBytes ? std::min(blocksize, kRampBlock) : blocksize);
    if (got < 0) return {ReadStatus::read_error, errno, false, stream.kernel()};
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
    stream.take(static_cast<std::size_t>(got));
  }
  stream.finish();
  return {ReadStatus::ok, 0, src.ended_early, stream.kernel()};
}

}  // namespace

ReadResult read_words(int fd, const WordFilter& filter, const WordSink& sink,
                      const ReadOptions& options) {
  return read_source({fd, false, 0, 0}, filter, sink, options);
}

ReadResult read_range(int fd, std::uint64_t from, std::uint64_t to, const WordFilter& filter,
                      const WordSink& sink, const ReadOptions& options) {
  return read_source({fd, true, from, std::max(from, to)}, filter, sink, options);
}

}  // namespace skorvel
