# Cross build for s390x-linux-gnu (g++-s390x-linux-gnu), tests under
# qemu-s390x.
set(skorvel_triple s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(skorvel_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
