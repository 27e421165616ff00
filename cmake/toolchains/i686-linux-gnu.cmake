# Cross build for i686-linux-gnu with Debian's cross compiler (g++-i686-linux-gnu);
# tests run under qemu-user (i386), with the target's libraries from
# /usr/i686-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386;-L;/usr/i686-linux-gnu)
# Static links: under qemu-i386 7.2 (Debian 12) the child of fork() in a
# dynamically linked 32-bit program spins before its first system call,
# which hangs the end-to-end tests; a static program forks normally.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
