// SPDX-License-Identifier: MIT
// The intrinsics skorvel_simde.hpp adds to SIMDe, each against its
// definition in the instruction set reference, on random vectors and
// masks.
#include "skorvel_simde.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

using Bytes = std::array<std::uint8_t, 64>;

Bytes random_bytes(std::mt19937_64& rng) {
  Bytes b{};
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

__m512i load(const Bytes& b) { return _mm512_loadu_si512(b.data()); }

Bytes store(__m512i v) {
  Bytes b{};
  _mm512_storeu_si512(b.data(), v);
  return b;
}

bool bit(std::uint64_t m, std::size_t i) { return (m >> i & 1) != 0; }

TEST(SimdeShim, MaskAndTestn) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::uint64_t a = rng();
    const std::uint64_t b = rng();
    EXPECT_EQ(static_cast<std::uint64_t>(_kand_mask64(a, b)), a & b);
    Bytes x = random_bytes(rng);
    const Bytes y = random_bytes(rng);
    for (std::size_t i = 0; i < 64; i += 1 + rng() % 4) x[i] = static_cast<std::uint8_t>(~y[i]);
    std::uint64_t want = 0;
    for (std::size_t i = 0; i < 64; ++i) want |= std::uint64_t{(x[i] & y[i]) == 0} << i;
    EXPECT_EQ(static_cast<std::uint64_t>(_mm512_testn_epi8_mask(load(x), load(y))), want);
  }
}

// Per 128-bit lane, a (high) and b (low) concatenated and shifted right by
// `count` bytes; byte i kept where mask bit i is set, else zero.
TEST(SimdeShim, MaskzAlignrEpi8) {
  std::mt19937_64 rng(8);
  for (int count = 0; count < 32; ++count) {
    const Bytes a = random_bytes(rng);
    const Bytes b = random_bytes(rng);
    const std::uint64_t k = rng();
    const Bytes got = store(_mm512_maskz_alignr_epi8(k, load(a), load(b), count));
    for (std::size_t lane = 0; lane < 64; lane += 16) {
      for (std::size_t j = 0; j < 16; ++j) {
        const std::size_t at = j + static_cast<std::size_t>(count);
        const std::uint8_t want = !bit(k, lane + j) ? 0
                                  : at < 16         ? b[lane + at]
                                  : at < 32         ? a[lane + at - 16]
                                                    : 0;
        EXPECT_EQ(got[lane + j], want) << "count " << count << " byte " << lane + j;
      }
    }
  }
}

// a (high) and b (low) concatenated and shifted right by count mod 8
// quadwords; quadword i kept where mask bit i is set, else zero.
TEST(SimdeShim, MaskzAlignrEpi64) {
  std::mt19937_64 rng(9);
  for (int count = 0; count < 16; ++count) {
    const Bytes a = random_bytes(rng);
    const Bytes b = random_bytes(rng);
    const auto k = static_cast<__mmask8>(rng());
    const Bytes got = store(_mm512_maskz_alignr_epi64(k, load(a), load(b), count));
    for (std::size_t q = 0; q < 8; ++q) {
      const std::size_t at = q + static_cast<std::size_t>(count % 8);
      for (std::size_t j = 0; j < 8; ++j) {
        const std::uint8_t want = !bit(k, q) ? 0 : at < 8 ? b[at * 8 + j] : a[(at - 8) * 8 + j];
        EXPECT_EQ(got[q * 8 + j], want) << "count " << count << " quadword " << q;
      }
    }
  }
}

// The bytes the mask selects, zero elsewhere, and no read of the others:
// loads that end at a page that cannot be read.
TEST(SimdeShim, MaskzLoaduEpi8ReadsOnlyTheSelectedBytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* const map =
      ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* const base = static_cast<std::uint8_t*>(map);
  ASSERT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
  std::mt19937_64 rng(10);
  for (std::size_t i = 0; i < page; ++i) base[i] = static_cast<std::uint8_t>(rng());
  for (std::size_t inside = 0; inside <= 64; ++inside) {
    const std::uint8_t* const p = base + page - inside;
    const std::uint64_t readable =
        inside == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << inside) - 1;
    const std::uint64_t k = rng() & readable;
    const Bytes got = store(_mm512_maskz_loadu_epi8(k, p));
    for (std::size_t j = 0; j < 64; ++j) {
      EXPECT_EQ(got[j], bit(k, j) ? p[j] : 0) << inside << " " << j;
    }
  }
  ::munmap(map, 2 * page);
}

}  // namespace
