// SPDX-License-Identifier: MIT
// A library to preload into the program (LD_PRELOAD) that puts faults into
// its reads of words-en.txt in the current directory, as a failing disk or
// a network file system would. FAULTY_READS says which:
//
//   eio-once:N   the first read that covers byte N fails with EIO
//   eio:N        every read that covers byte N fails with EIO
//   short:N      every read returns at most N bytes
//   eintr        every other read is cut off by a signal before it reads
//
// read(), pread() and pread64() are its own; every other file is read as
// usual.
#undef _FILE_OFFSET_BITS  // pread and pread64 are two functions here
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace {

enum class Kind : std::uint8_t { none, eio_once, eio, short_reads, eintr };

struct Plan {
  Kind kind = Kind::none;
  std::uint64_t n = 0;
};

Plan parse(std::string_view text) {
  Plan p;
  const auto number = [](std::string_view digits) {
    return static_cast<std::uint64_t>(std::strtoull(std::string(digits).c_str(), nullptr, 10));
  };
  for (const auto& [name, kind] :
       {std::pair{"eio-once:", Kind::eio_once}, std::pair{"eio:", Kind::eio},
        std::pair{"short:", Kind::short_reads}}) {
    const std::string_view prefix(name);
    if (text.substr(0, prefix.size()) == prefix) {
      p.kind = kind;
      p.n = number(text.substr(prefix.size()));
    }
  }
  if (text == "eintr") p.kind = Kind::eintr;
  return p;
}

const Plan& plan() {
  static const Plan p = [] {
    const char* const text = std::getenv("FAULTY_READS");
    return parse(text != nullptr ? text : "");
  }();
  return p;
}

// Whether `fd` is words-en.txt in the current directory.
bool is_dictionary(int fd) {
  static const struct stat dict = [] {
    struct stat st {};
    if (::stat("words-en.txt", &st) != 0) st.st_ino = 0;
    return st;
  }();
  struct stat st {};
  return dict.st_ino != 0 && ::fstat(fd, &st) == 0 && st.st_dev == dict.st_dev &&
         st.st_ino == dict.st_ino;
}

std::atomic<bool> fired{false};
std::atomic<unsigned> calls{0};

// Whether a read of n bytes at `at` fails, with errno set; n is cut down
// for short reads.
bool fails(int fd, std::size_t& n, std::uint64_t at) {
  const Plan& p = plan();
  if (p.kind == Kind::none || !is_dictionary(fd)) return false;
  switch (p.kind) {
    case Kind::eio_once:
    case Kind::eio:
      if (at <= p.n && p.n - at < n && (p.kind == Kind::eio || !fired.exchange(true))) {
        errno = EIO;
        return true;
      }
      return false;
    case Kind::short_reads:
      if (p.n < n) n = static_cast<std::size_t>(p.n);
      return false;
    case Kind::eintr:
      if (calls.fetch_add(1) % 2 == 0) {
        errno = EINTR;
        return true;
      }
      return false;
    case Kind::none:
      break;
  }
  return false;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* into, std::size_t n) {
  static const auto real = next<ssize_t (*)(int, void*, std::size_t)>("read");
  const off64_t at = ::lseek64(fd, 0, SEEK_CUR);
  if (at >= 0 && fails(fd, n, static_cast<std::uint64_t>(at))) return -1;
  return real(fd, into, n);
}

ssize_t pread(int fd, void* into, std::size_t n, off_t at) {
  static const auto real = next<ssize_t (*)(int, void*, std::size_t, off_t)>("pread");
  if (at >= 0 && fails(fd, n, static_cast<std::uint64_t>(at))) return -1;
  return real(fd, into, n, at);
}

ssize_t pread64(int fd, void* into, std::size_t n, off64_t at) {
  static const auto real = next<ssize_t (*)(int, void*, std::size_t, off64_t)>("pread64");
  if (at >= 0 && fails(fd, n, static_cast<std::uint64_t>(at))) return -1;
  return real(fd, into, n, at);
}

}  // extern "C"
