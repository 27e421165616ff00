# What every cross build with a Debian cross compiler shares. A toolchain
# file sets skorvel_triple (the GNU triple, e.g. aarch64-linux-gnu),
# CMAKE_SYSTEM_PROCESSOR and skorvel_qemu (the qemu-user program), then
# includes this: g++ is <triple>-g++, the target's libraries are under
# /usr/<triple>, and tests run under qemu-user with those libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${skorvel_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${skorvel_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${skorvel_qemu};-L;/usr/${skorvel_triple})
