// SPDX-License-Identifier: MIT
// The kernels' tables, the check of what a kernel needs, and the choice of
// kernel.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <new>

#include "kernel_table.hpp"  // generated: kBuiltKernels
#include "kernels/internal.hpp"

namespace skorvel {

// Turns a word filter into lookup tables and picks the search function that runs on them. A
// WordFinder prepares the tables in its own storage, asks runner for a kernel that suits both the
// CPU and those tables, and keeps its function for find to call. choose_kernel knows only the CPU
// and a forced name, so its kernel may still be swapped when a finder is built. Kernel values
// serve as table indexes and as order of preference.
Prepared prepare(const WordFilter& filter) {
  Prepared p;
  p.filter = filter;
  p.filter.maxlen = std::min(filter.maxlen, kMaxWord);
  std::array<bool, 32> seen{};
  std::array<std::uint8_t, 32> by_low{};
  for (std::size_t c = 0; c < 256; ++c) {
    if (is_space(static_cast<unsigned char>(c))) {
      p.cls[c] = kClassSpace;
      p.ascii[c] = 0x40;
      continue;
    }
    if (!filter.keep[c]) {
      p.cls[c] = kClassOther;
      if (c < 128) p.ascii[c] = 0x80;
      continue;
    }
    p.cls[c] = filter.byte_score[c];
    p.keep_bits[c >> 3] = static_cast<std::uint8_t>(p.keep_bits[c >> 3] | 1U << (c & 7));
    // A score above 63 would run into the marks 0x40 and 0x80, so one such byte, or a kept byte
    // from 128 up, rules this table out.
    if (c < 128 && filter.byte_score[c] <= 63) {
      p.ascii[c] = filter.byte_score[c];
    } else {
      p.in_ascii_table = false;
    }
    const std::size_t lo = c & 15;
    const std::size_t hi = c >> 4;
    auto& rows = hi < 8 ? p.rows_lo : p.rows_hi;
    // For 'a' (0x61), lo is 1 and hi is 6: bit 6 is set in rows_lo[1] and in its copy,
    // rows_lo[17].
    rows[lo] = rows[lo + 16] = static_cast<std::uint8_t>(rows[lo] | 1U << (hi & 7));
    const std::size_t low5 = c & 31;
    // Tested before the slot is overwritten: 'A' (0x41) and 'a' (0x61) share slot 1, so they must
    // share a score.
    p.by_low_bits = p.by_low_bits && (!seen[low5] || by_low[low5] == filter.byte_score[c]);
    seen[low5] = true;
    by_low[low5] = filter.byte_score[c];
  }
  std::array<std::uint8_t, 32> by_letter{};
  by_letter.fill(0x80);
  for (std::size_t c = 0; c < 256; ++c) {
    if (!filter.keep[c]) continue;
    const std::size_t other = c ^ 0x20;  // the other case, for a letter
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    // A single kept byte that breaks the rule clears this for good. Scores stay below 128 to
    // differ from the 0x80 of an unused slot.
    p.by_letter = p.by_letter && letter && filter.keep[other] &&
                  filter.byte_score[other] == filter.byte_score[c] && filter.byte_score[c] < 128;
    by_letter[c & 31] = filter.byte_score[c];
  }
  for (std::size_t i = 0; i < 32; ++i) {
    p.bits[i] = static_cast<std::uint8_t>(1U << (i & 7));
    // Each half of 16 entries is stored twice: 'q' (0x71) has low bits 17, so its score is in
    // score_hi[1] and score_hi[17].
    p.score_lo[i] = by_low[i & 15];
    p.score_hi[i] = by_low[16 + (i & 15)];
    p.letter_lo[i] = by_letter[i & 15];
    p.letter_hi[i] = by_letter[16 + (i & 15)];
  }
  return p;
}

namespace {

// Whether kKernelInfo and kAllKernels list the enum's values in order, so
// that a kernel's value is its index in both.
constexpr bool listed_in_order() {
  if (std::size(kKernelInfo) != std::size(kAllKernels)) return false;
  for (std::size_t i = 0; i < std::size(kAllKernels); ++i) {
    if (static_cast<std::size_t>(kAllKernels[i]) != i) return false;
    if (static_cast<std::size_t>(kKernelInfo[i].kernel) != i) return false;
  }
  return true;
}
static_assert(listed_in_order());

// The kernels built, each with what it needs of the CPU.
const BuiltKernel* built(Kernel k) {
  const auto* const b = std::find_if(std::begin(kBuiltKernels), std::end(kBuiltKernels),
                                     [k](const BuiltKernel& e) { return e.kernel == k; });
  return b != std::end(kBuiltKernels) ? b : nullptr;
}

// runner's last return dereferences this entry unchecked; needing no feature, it passes
// kernel_supported on any CPU.
static_assert(std::any_of(std::begin(kBuiltKernels), std::end(kBuiltKernels),
                          [](const BuiltKernel& e) {
                            return e.kernel == Kernel::scalar_mask && e.needs == 0;
                          }),
              "the scalar kernel runs everywhere");

// The kernel a forced name names: tier:strategy, a tier alone (its
// default), or strategy_tier, as the kernels were once named.
const KernelInfo* named(std::string_view name) {
  for (const KernelInfo& k : kKernelInfo) {
    if (name == k.name || (k.tier_default && name == k.tier)) return &k;
    // The length test keeps the index in range and the parts from overlapping: mask and avx512
    // need 4 + 1 + 6 = 11 characters, with '_' at index 4.
    if (name.size() == k.strategy.size() + 1 + k.tier.size() && name.starts_with(k.strategy) &&
        name[k.strategy.size()] == '_' && name.ends_with(k.tier)) {
      return &k;
    }
  }
  return nullptr;
}

}  // namespace

std::string_view kernel_name(Kernel k) { return kernel_info(k).name; }

const KernelInfo& kernel_info(Kernel k) { return kKernelInfo[static_cast<std::size_t>(k)]; }

bool kernel_built(Kernel k) { return built(k) != nullptr; }

bool kernel_supported(Kernel k) {
  const BuiltKernel* const b = built(k);
  return b != nullptr && (cpu_features() & b->needs) == b->needs;
}

KernelChoice choose_kernel(std::string_view forced) {
  KernelChoice choice;
  const auto best = std::find_if(std::rbegin(kAllKernels), std::rend(kAllKernels),
                                 [](Kernel k) { return kernel_supported(k); });
  choice.kernel = *best;
  if (forced.empty()) return choice;
  choice.forced = forced;
  // A refused name leaves the best kernel in place. kernel_supported is also false for a kernel
  // not built, so that case is told apart first.
  const KernelInfo* const k = named(forced);
  if (k == nullptr) {
    choice.refused = "no such kernel";
  } else if (!kernel_built(k->kernel)) {
    choice.refused = "not built for this machine";
  } else if (!kernel_supported(k->kernel)) {
    choice.refused = "not supported by this CPU";
  } else {
    choice.kernel = k->kernel;
  }
  return choice;
}

const KernelChoice& kernel_choice() {
  // The environment is read at the first call only; later changes to it have no effect.
  static const KernelChoice choice = [] {
    const char* const forced = std::getenv("SKORVEL_KERNEL");
    return choose_kernel(forced != nullptr ? forced : "");
  }();
  return choice;
}

namespace {

// The kernel that runs for `wanted` (see WordFinder): `wanted` itself, or
// the same strategy in the tiers below it, or the mask kernel of its tier
// or one below. A kernel this CPU cannot run is never called.
const BuiltKernel& runner(Kernel wanted, const Prepared& prep) {
  const KernelInfo& want = kernel_info(wanted);
  const auto fits = [&prep](const KernelInfo& k) {
    // The order matters: built gives nullptr for a kernel not built, which kernel_supported has
    // then already turned down.
    return kernel_supported(k.kernel) && built(k.kernel)->holds(prep);
  };
  for (const bool same_strategy : {true, false}) {
    // The test decrements the unsigned index, so a wanted value of 5 tries 5 down to 0 and the
    // nearest fit wins.
    for (std::size_t i = static_cast<std::size_t>(wanted) + 1; i-- > 0;) {
      const KernelInfo& k = kKernelInfo[i];
      if (k.tier_index <= want.tier_index &&
          k.strategy == (same_strategy ? want.strategy : "mask") && fits(k)) {
        return *built(k.kernel);
      }
    }
  }
  return *built(Kernel::scalar_mask);
}

}  // namespace

// kernel_ ends as the kernel that runs, perhaps not the one asked for. Searches read the floor
// through the filter's pointer, so its target must outlive them.
WordFinder::WordFinder(const WordFilter& filter, Kernel kernel)
    : tables_{}, find_(nullptr), kernel_(kernel) {
  static_assert(sizeof(Prepared) <= kTableBytes && alignof(Prepared) <= alignof(WordFinder));
  const Prepared* const prep = new (tables_) Prepared(prepare(filter));
  const BuiltKernel& runs = runner(kernel, *prep);
  find_ = runs.find;
  kernel_ = runs.kernel;
}

const Prepared& WordFinder::tables() const {
  // The Prepared lives in a byte array, so the cast alone would not yield a valid pointer to it.
  return *std::launder(reinterpret_cast<const Prepared*>(tables_));
}

// begin must be at a word boundary: looking back stops there, and the rest of a cut word would
// pass for a whole one.
void WordFinder::find(const char* begin, const char* end, const WordSink& sink) const {
  find_(begin, end, tables(), sink);
}

std::size_t WordFinder::maxlen() const { return tables().filter.maxlen; }

}  // namespace skorvel
