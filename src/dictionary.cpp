#include "dictionary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace skorvel {

int open_dictionary(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// One read(), retried when a signal interrupts it.
ssize_t read_some(int fd, char* into, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, into, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

const char* first_space(const char* p, const char* end) {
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

}  // namespace

// The buffer is laid out as
//
//   [ carry room: kCarry ][ block: blocksize ][ slack: kKernelSlack ]
//                         ^ every read() lands here
//
// Invariant before each read(): the `carry` bytes just before the block
// hold the start of a word that the previous block ended in, at most
// filter.maxlen (so at most 249) bytes long. A word that grows past
// filter.maxlen can never be handed on, so it is dropped and the reader
// skips to the next white space instead (`skipping`); carry is then 0.
// A buffer that cannot be had fails the read like an I/O error.
bool read_words(int fd, const WordFilter& filter, const WordSink& sink, std::size_t blocksize,
                Kernel kernel) {
  constexpr std::size_t kCarry = 256;
  static_assert(kCarry > kMaxWord);
  blocksize = std::max<std::size_t>(blocksize, 1);
  const std::unique_ptr<char[]> buf(new (std::nothrow) char[kCarry + blocksize + kKernelSlack]);
  if (!buf) return false;
  char* const block = buf.get() + kCarry;
  const KernelFn scan_region = kernel_fn(kernel);
  Prepared prep = prepare(filter);
  prep.filter.maxlen = std::min(prep.filter.maxlen, kMaxWord);  // the reader and kernels agree
  const std::size_t maxlen = prep.filter.maxlen;

  std::size_t carry = 0;
  bool skipping = false;
  for (;;) {
    const ssize_t got = read_some(fd, block, blocksize);
    if (got < 0) return false;
    if (got == 0) break;
    const char* const end = block + got;
    std::memset(block + got, ' ', kKernelSlack);
    const char* begin = block - carry;
    if (skipping) {
      begin = first_space(block, end);
      if (begin == end) continue;
      skipping = false;
    }
    const char* const tail = after_last_space(begin, end);
    if (tail != begin) scan_region(begin, tail, prep, sink);
    const auto rest = static_cast<std::size_t>(end - tail);
    if (rest > maxlen) {
      skipping = true;
      carry = 0;
    } else {
      std::memmove(block - rest, tail, rest);
      carry = rest;
    }
  }
  if (carry > 0) {
    block[0] = ' ';
    scan_region(block - carry, block + 1, prep, sink);
  }
  return true;
}

namespace {

struct Examine {
  const LetterTally* have;
  Ranking* rank;
};

void examine(void* ctx, const char* word, std::size_t len) {
  const auto& e = *static_cast<const Examine*>(ctx);
  std::int32_t wordscore = 0;
  if (!tally_fits({word, len}, *e.have, wordscore)) return;
  offer(*e.rank, {word, len}, wordscore);
}

}  // namespace

bool scan(int fd, const LetterTally& have, std::int32_t maxsize, Ranking& rank,
          std::size_t blocksize, Kernel kernel) {
  // A word longer than maxsize is skipped, and so is one longer than the
  // rack, which cannot fit it; neither is tallied. Only bytes that are
  // letters of the rack can make up a word that fits.
  WordFilter filter;
  filter.maxlen = static_cast<std::size_t>(std::max(0, std::min(maxsize, racksize(have))));
  for (int c = 0; c < 256; ++c) {
    const int i = letter_index(static_cast<unsigned char>(c));
    filter.keep[c] = i >= 0 && have.count[i] > 0;
  }
  // A letter's low five bits are its index plus one, in either case, so a
  // word's weight is its total. A word whose total is not above the tenth
  // slot's would not be taken anyway.
  for (int i = 0; i < kLetters; ++i) filter.weight[i + 1] = static_cast<std::uint8_t>(score[i]);
  filter.floor = &rank.points[kSlots - 1];
  Examine e{&have, &rank};
  return read_words(fd, filter, WordSink{examine, &e}, blocksize, kernel);
}

}  // namespace skorvel
