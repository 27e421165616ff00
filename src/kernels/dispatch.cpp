// SPDX-License-Identifier: MIT
// The choice of kernel, the fall to a lower tier, and the WordFinder.
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <new>

#include "kernel_table.hpp"  // generated: kBuiltKernels
#include "kernels/internal.hpp"

namespace skorvel {

// Folds the filter into one table, so that a single lookup tells white space, a byte not kept, or
// a kept byte's weight.
Prepared prepare(const WordFilter& filter) {
  Prepared p;
  // A longer limit is cut to kMaxWord; a limit of 0 stays 0, on which the finders return at once.
  p.maxlen = std::min(filter.maxlen, kMaxWord);
  // The pointer is copied, not the score: kernels read through it for each word, so a floor raised
  // by the sink takes effect at once. What it points to must outlive the Prepared.
  p.floor = filter.floor;
  for (std::size_t c = 0; c < 256; ++c) {
    // White space is tested first, so it ends a word even if the filter marks that byte as kept.
    if (is_space(static_cast<unsigned char>(c))) {
      p.cls[c] = kClassSpace;
    } else {
      p.cls[c] = filter.keep[c] ? std::int16_t{filter.byte_score[c]} : kClassOther;
    }
  }
  return p;
}

namespace {

// Whether kKernelInfo and kAllKernels list the enum's values in order, so
// that a kernel's value is its index in both.
constexpr bool listed_in_order() {
  // Equal sizes are checked first, so that the loop can index both lists by one bound.
  if (std::size(kKernelInfo) != std::size(kAllKernels)) return false;
  for (std::size_t i = 0; i < std::size(kAllKernels); ++i) {
    if (static_cast<std::size_t>(kAllKernels[i]) != i) return false;
    if (static_cast<std::size_t>(kKernelInfo[i].kernel) != i) return false;
  }
  return true;
}
// kernel_info indexes by a kernel's value and runner counts down from it, so a list out of order
// must stop the build.
static_assert(listed_in_order());

// The kernels built, each with what it needs of the CPU.
const BuiltKernel* built(Kernel k) {
  const auto* const b = std::find_if(std::begin(kBuiltKernels), std::end(kBuiltKernels),
                                     [k](const BuiltKernel& e) { return e.kernel == k; });
  return b != std::end(kBuiltKernels) ? b : nullptr;
}

// choose_kernel dereferences its search result and runner its last built() without a test; both
// rely on this entry being there.
static_assert(std::any_of(std::begin(kBuiltKernels), std::end(kBuiltKernels),
                          [](const BuiltKernel& e) {
                            return e.kernel == Kernel::scalar_mask && e.needs == 0;
                          }),
              "the scalar kernel runs everywhere");

// The names of release 0.1, which SKORVEL_KERNEL still takes: strategy_tier
// for the screen and auto kernels. (0.1's tier names alone, avx2 and so
// on, are names of today: each tier's default.) They go in 0.4.0.
struct Alias {
  std::string_view name;
  Kernel kernel;  // cppcheck-suppress unusedStructMember
};
constexpr Alias kReleasedAliases[] = {
    {"screen_avx2", Kernel::avx2_screen},     {"auto_avx2", Kernel::avx2_auto},
    {"screen_avx512", Kernel::avx512_screen}, {"auto_avx512", Kernel::avx512_auto},
    {"screen_vbmi", Kernel::vbmi_screen},     {"auto_vbmi", Kernel::vbmi_auto},
};

// The kernel a forced name names: tier:strategy, a tier alone (its
// default), or a name of release 0.1.
const KernelInfo* named(std::string_view name) {
  // Today's names are searched before the aliases, so they win. "avx2" matches only through an
  // entry marked tier_default, while "screen_avx2" is found in the alias table.
  const auto* const k = std::find_if(
      std::begin(kKernelInfo), std::end(kKernelInfo),
      [name](const KernelInfo& i) { return name == i.name || (i.tier_default && name == i.tier); });
  if (k != std::end(kKernelInfo)) return k;
  const auto* const a = std::find_if(std::begin(kReleasedAliases), std::end(kReleasedAliases),
                                     [name](const Alias& e) { return name == e.name; });
  return a != std::end(kReleasedAliases) ? &kernel_info(a->kernel) : nullptr;
}

}  // namespace

std::string_view kernel_name(Kernel k) { return kernel_info(k).name; }

const KernelInfo& kernel_info(Kernel k) { return kKernelInfo[static_cast<std::size_t>(k)]; }

bool kernel_built(Kernel k) { return built(k) != nullptr; }

const ColumnGeometry* column_geometry(Kernel k) {
  const BuiltKernel* const b = built(k);
  return b != nullptr ? b->tier->columns : nullptr;
}

bool kernel_supported(Kernel k, CpuFeatures have) {
  const BuiltKernel* const b = built(k);
  // Every needed bit must be present: needs 0b011 with have 0b001 fails. A kernel that needs 0
  // passes even when have is 0.
  return b != nullptr && (have & b->needs) == b->needs;
}

bool kernel_supported(Kernel k) { return kernel_supported(k, cpu_features()); }

KernelChoice choose_kernel(std::string_view forced, CpuFeatures have) {
  KernelChoice choice;
  // Searching from the back makes the order of kAllKernels the order of preference: the last
  // supported kernel wins.
  const auto best = std::find_if(std::rbegin(kAllKernels), std::rend(kAllKernels),
                                 [have](Kernel k) { return kernel_supported(k, have); });
  choice.kernel = *best;
  if (forced.empty()) return choice;
  choice.forced = forced;
  const KernelInfo* const k = named(forced);
  // A refused name leaves the best kernel in place and only records the reason. The built test
  // must precede the supported one, because kernel_supported is also false for a kernel that is
  // not built.
  if (k == nullptr) {
    choice.refused = "no such kernel";
  } else if (!kernel_built(k->kernel)) {
    choice.refused = "not built for this machine";
  } else if (!kernel_supported(k->kernel, have)) {
    choice.refused = "not supported by this CPU";
  } else {
    choice.kernel = k->kernel;
  }
  return choice;
}

KernelChoice choose_kernel(std::string_view forced) {
  return choose_kernel(forced, cpu_features());
}

KernelChoice kernel_choice() {
  const char* const forced = std::getenv("SKORVEL_KERNEL");
  // A string_view must not be made from a null pointer, so an unset variable becomes the empty
  // string, which means no forced kernel.
  return choose_kernel(forced != nullptr ? forced : "");
}

// Keeps the strategy before the tier: it tries the wanted strategy on the wanted tier and then on
// lower ones, and only then the next strategy in kFallbackOrder. The result names the kernel that
// really runs, which may differ from the wanted one.
Runner runner(Kernel wanted, const WordFilter& filter, CpuFeatures have, void* tables) {
  const KernelInfo& want = kernel_info(wanted);
  const auto from = static_cast<std::size_t>(
      std::find(std::begin(kFallbackOrder), std::end(kFallbackOrder), want.strategy) -
      std::begin(kFallbackOrder));
  for (std::size_t s = from; s < std::size(kFallbackOrder); ++s) {
    const Strategy strategy = kFallbackOrder[s];
    // The test decrements i before the body, so a wanted index of 3 visits 3, 2, 1, 0 and stops
    // without the unsigned index wrapping into the body.
    for (std::size_t i = static_cast<std::size_t>(wanted) + 1; i-- > 0;) {
      const KernelInfo& k = kKernelInfo[i];
      if (k.tier_index > want.tier_index || k.strategy != strategy ||
          !kernel_supported(k.kernel, have)) {
        continue;
      }
      // A tier may decline the filter by returning nullptr, and the search goes on. Each attempt
      // gets the same tables memory, so the kernel returned is the last one to have been handed
      // it.
      const FindFn find = built(k.kernel)->tier->prepare(strategy, filter, tables);
      if (find != nullptr) return {k.kernel, find};
    }
  }
  return {Kernel::scalar_mask,
          built(Kernel::scalar_mask)->tier->prepare(Strategy::mask, filter, tables)};
}

// The shared tables, and room for those of the tier that runs.
struct WordFinder::Room {
  explicit Room(const WordFilter& filter) : prep(prepare(filter)), tables{} {}
  Prepared prep;
  alignas(kTierTableAlign) unsigned char tables[kTierTableBytes];
};

WordFinder::WordFinder(const WordFilter& filter, Kernel kernel)
    : room_{}, find_(nullptr), kernel_(kernel) {
  static_assert(sizeof(Room) <= kRoomBytes && alignof(Room) <= alignof(WordFinder));
  Room* const made = new (room_) Room(filter);
  // The Room must exist first, since the chosen tier prepares its tables inside it. kernel_ then
  // changes from the kernel asked for to the one that runs.
  const Runner runs = runner(kernel, filter, cpu_features(), made->tables);
  find_ = runs.find;
  kernel_ = runs.kernel;
}

const WordFinder::Room& WordFinder::room() const {
  // room_ is raw storage, so std::launder is needed to reach the Room that placement new made
  // there.
  return *std::launder(reinterpret_cast<const Room*>(room_));
}

// A region that is not empty must end with white space: the bytewise loop stops within a word only
// on the class table, not at end.
void WordFinder::find(const char* begin, const char* end, const WordSink& sink) const {
  find_(begin, end, room().prep, room().tables, sink);
}

// This is the limit after prepare has cut it, so it can be less than the filter's.
std::size_t WordFinder::maxlen() const { return room().prep.maxlen; }

}  // namespace skorvel
