// SPDX-License-Identifier: MIT
// Helpers shared by the tests: byte strings as readable descriptors, and
// reads that go through a test's own calls.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

#include "reader.hpp"

namespace skorvel::testing {

// A descriptor reading `bytes` from the start, backed by memory.
inline int fd_with(std::string_view bytes) {
  const int fd = memfd_create("dictionary", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) throw std::runtime_error("lseek failed");
  return fd;
}

// Every read of a dictionary goes through `calls` while one of these lives
// (read_calls()), and through the calls before it again afterwards, however
// the test leaves the scope.
class ReadsThrough {
 public:
  explicit ReadsThrough(ReadCalls calls) : saved_(read_calls()) { read_calls() = calls; }
  ~ReadsThrough() { read_calls() = saved_; }
  ReadsThrough(const ReadsThrough&) = delete;
  ReadsThrough& operator=(const ReadsThrough&) = delete;

 private:
  ReadCalls saved_;
};

}  // namespace skorvel::testing
