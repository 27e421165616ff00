// Built with -mavx2.
#define SKORVEL_KERNEL_FN scan_avx2
#include "kernel_avx2.inc"
