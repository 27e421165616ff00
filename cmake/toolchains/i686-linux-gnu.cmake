# Cross build for i686-linux-gnu (g++-i686-linux-gnu), tests under
# qemu-i386.
set(skorvel_triple i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(skorvel_qemu qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# Static links: under qemu-i386 7.2 (Debian 12) the child of fork() in a
# dynamically linked 32-bit program spins before its first system call,
# which hangs the end-to-end tests; a static program forks normally.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
