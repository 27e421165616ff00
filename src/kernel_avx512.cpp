// The AVX2 kernel built with AVX-512VL and BW: still 32-byte vectors, but
// with 32 vector registers instead of 16, so that the lookup tables and
// constants stay in registers for the whole loop (wider vectors measured
// slower).
#define SKORVEL_KERNEL_FN scan_avx512
#include "kernel_avx2.inc"
