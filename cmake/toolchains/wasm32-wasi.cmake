# Build for WebAssembly (wasm32-wasi) with Debian's clang, lld, wasi-libc,
# libc++-dev-wasm32 and libclang-rt-dev-wasm32 (and llvm, for llvm-ar, and
# binaryen, for wasm-opt):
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
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14)

# What the build needs, each with the Debian package that brings it, named
# all at once before CMake looks for a compiler (whose errors, without
# these, name neither). Without wasm-opt, which clang runs at the link
# when it finds it, the modules would build a quarter bigger.
set(skorvel_wasi_missing)
find_program(SKORVEL_WASI_CLANG clang++)
find_program(SKORVEL_WASI_LD wasm-ld)
find_program(SKORVEL_WASM_OPT wasm-opt)
foreach(need "SKORVEL_WASI_CLANG;clang" "SKORVEL_WASI_LD;lld" "CMAKE_AR;llvm" "CMAKE_RANLIB;llvm"
             "SKORVEL_WASM_OPT;binaryen")
  list(GET need 0 found)
  list(GET need 1 package)
  if(NOT ${found})
    list(APPEND skorvel_wasi_missing ${package})
  endif()
endforeach()
if(NOT EXISTS /usr/lib/wasm32-wasi/libc.a)
  list(APPEND skorvel_wasi_missing wasi-libc)
endif()
if(NOT EXISTS /usr/lib/wasm32-wasi/libc++.a OR NOT EXISTS ${skorvel_wasi_include}/c++/v1/vector)
  list(APPEND skorvel_wasi_missing libc++-dev-wasm32)
endif()
if(SKORVEL_WASI_CLANG)
  execute_process(COMMAND ${SKORVEL_WASI_CLANG} --target=wasm32-wasi -rtlib=compiler-rt
                          -print-libgcc-file-name
                  OUTPUT_VARIABLE skorvel_wasi_builtins OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(NOT EXISTS "${skorvel_wasi_builtins}")
    list(APPEND skorvel_wasi_missing libclang-rt-dev-wasm32)
  endif()
endif()
list(REMOVE_DUPLICATES skorvel_wasi_missing)
if(skorvel_wasi_missing)
  list(JOIN skorvel_wasi_missing " " skorvel_wasi_missing)
  message(FATAL_ERROR "the web build needs packages that are not installed: "
                      "apt-get install ${skorvel_wasi_missing}")
endif()
