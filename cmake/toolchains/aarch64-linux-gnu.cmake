# Cross build for aarch64-linux-gnu (g++-aarch64-linux-gnu), tests under
# qemu-aarch64.
set(skorvel_triple aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(skorvel_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
