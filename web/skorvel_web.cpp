// SPDX-License-Identifier: MIT
// The browser's entry to the library: a solve fed piece by piece from
// JavaScript (web/skorvel.js), answering with the lines the command line
// prints for the same arguments and word list.
//
//   sk_letters()              where to write the letters, as NUL-terminated
//                             text of at most sk_letters_room() bytes
//   sk_size(n)                where to write the size, n bytes of text and
//                             a NUL (0 when there is no room for them)
//   sk_check(opened)          0, or the message the command line prints for
//                             those arguments; `opened` says whether the
//                             word list could be opened
//   sk_begin(blocksize)       as sk_check(1), and on 0 a solve begins
//   sk_block(), sk_blocksize()   where the next piece of the list goes, and
//                             at most how many bytes
//   sk_take(n)                the n bytes just written there
//   sk_finish()               the report, as the command line prints it
//   sk_fail()                 the command line's message for a read error
//   sk_kernel()               the name of the kernel that ran the last
//                             solve (before any, of the one a solve would
//                             ask for)
//
// Every text returned is NUL-terminated UTF-8 and holds whole lines, each
// ending in a line feed. One solve at a time: sk_begin ends any before it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "kernels/kernels.hpp"
#include "letters.hpp"
#include "messages.hpp"
#include "ranking.hpp"
#include "solve.hpp"

#define SK_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

using namespace skorvel;

Ranking rank;
Query query;
alignas(RankStream) unsigned char stream_room[sizeof(RankStream)];
RankStream* stream = nullptr;
bool solved = false;
Kernel ran = Kernel::scalar_mask;  // when `solved`
// The arguments as JavaScript writes them: one byte more than the command
// line accepts of the letters, so that too many can be told.
char letters_in[kMaxLetters + 2];
// The size is read whole, as strtol reads the command line's argument:
// short texts here, longer ones in a block from the heap, kept for the
// next.
char size_short[64];
char* size_in = size_short;
std::size_t size_room = sizeof size_short;
// Ten lines of a word and its points, or one message.
char out[kSlots * (kMaxWord + 16) + 1];

void end_stream() {
  if (stream != nullptr) stream->~RankStream();
  stream = nullptr;
}

const char* line(const char* message) {
  (void)std::snprintf(out, sizeof out, "%s\n", message);
  return out;
}

// The command line's checks, in its order; `query` is set when all pass.
const char* check(bool opened) {
  const std::size_t nletters = strnlen(letters_in, kMaxLetters + 1);
  if (nletters > kMaxLetters) return line(msg::too_many_letters);
  if (!opened) return line(msg::cannot_open);
  query.maxsize = read_size(size_in);
  if (query.maxsize <= 0) return line(msg::size_too_small);
  if (!fillrack({letters_in, nletters}, query.have)) return line(msg::illegal_letter);
  return nullptr;
}

}  // namespace

SK_EXPORT(sk_letters) char* sk_letters() { return letters_in; }
SK_EXPORT(sk_letters_room) std::size_t sk_letters_room() { return sizeof letters_in; }

SK_EXPORT(sk_size) char* sk_size(std::size_t n) {
  if (n < size_room) return size_in;
  if (n == SIZE_MAX) return nullptr;
  char* const room = static_cast<char*>(std::malloc(n + 1));
  if (room == nullptr) return nullptr;
  if (size_in != size_short) std::free(size_in);
  size_in = room;
  size_room = n + 1;
  return size_in;
}

SK_EXPORT(sk_check) const char* sk_check(int opened) { return check(opened != 0); }

SK_EXPORT(sk_begin) const char* sk_begin(std::size_t blocksize) {
  end_stream();
  if (const char* refused = check(true)) return refused;
  clear(rank);
  stream = new (stream_room)
      RankStream(query, rank, {kernel_choice().kernel, blocksize != 0 ? blocksize : kBlockSize});
  solved = true;
  ran = stream->kernel();
  if (!stream->ok()) {
    end_stream();
    return line(msg::cannot_read);
  }
  return nullptr;
}

SK_EXPORT(sk_block) char* sk_block() { return stream != nullptr ? stream->block() : nullptr; }

SK_EXPORT(sk_blocksize) std::size_t sk_blocksize() {
  return stream != nullptr ? stream->blocksize() : 0;
}

SK_EXPORT(sk_take) void sk_take(std::size_t n) {
  if (stream != nullptr && n > 0 && n <= stream->blocksize()) stream->take(n);
}

SK_EXPORT(sk_finish) const char* sk_finish() {
  if (stream == nullptr) return "";
  stream->finish();
  end_stream();
  std::FILE* const f = fmemopen(out, sizeof out, "w");
  if (f == nullptr) return line(msg::cannot_read);
  const bool written = report(rank, f);
  const long n = std::ftell(f);
  (void)std::fclose(f);
  if (!written || n < 0 || static_cast<std::size_t>(n) >= sizeof out) return line(msg::cannot_read);
  out[n] = '\0';
  return out;
}

SK_EXPORT(sk_fail) const char* sk_fail() {
  end_stream();
  return line(msg::cannot_read);
}

SK_EXPORT(sk_kernel) const char* sk_kernel() {
  static char name[32];
  const std::string_view k = kernel_name(solved ? ran : kernel_choice().kernel);
  const std::size_t n = k.size() < sizeof name ? k.size() : sizeof name - 1;
  std::memcpy(name, k.data(), n);
  name[n] = '\0';
  return name;
}
