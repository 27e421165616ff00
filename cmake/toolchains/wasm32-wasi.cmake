# Build for WebAssembly (wasm32-wasi) with Debian's clang, lld, wasi-libc,
# libc++-dev-wasm32 and libclang-rt-dev-wasm32 (and llvm, for llvm-ar):
# the browser's module in web/, without threads. clang finds the sysroot's
# libraries in /usr/lib/wasm32-wasi by itself.
# CMake 3.25 has no WASI platform of its own; WASI says which this is.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(WASI ON)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# clang 14 also searches /usr/local/include and /usr/include for this
# target, where glibc's headers are found in place of those wasi-libc lacks
# (<pthread.h>, half-built): only the sysroot's headers, in clang's order.
set(skorvel_wasi_include /usr/include/wasm32-wasi)
set(CMAKE_CXX_FLAGS_INIT
    "-nostdlibinc -isystem ${skorvel_wasi_include}/c++/v1 -idirafter ${skorvel_wasi_include}")
# Links see those flags too, and have no use for them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wno-unused-command-line-argument)
set(CMAKE_FIND_ROOT_PATH /usr/lib/wasm32-wasi /usr/include/wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# GNU ar writes no symbol index that wasm-ld reads.
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
