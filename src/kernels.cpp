#include "kernels.hpp"

#include <cstdlib>

namespace skorvel {

KernelFn kernel_fn(Kernel k) {
  switch (k) {
    case Kernel::scalar: break;
  }
  return scan_scalar;
}

bool kernel_supported(Kernel k) {
  switch (k) {
    case Kernel::scalar: return true;
  }
  return false;
}

std::string_view kernel_name(Kernel k) {
  switch (k) {
    case Kernel::scalar: return "scalar";
  }
  return "scalar";
}

Kernel best_kernel() {
  static const Kernel chosen = [] {
    return Kernel::scalar;
  }();
  return chosen;
}

}  // namespace skorvel
