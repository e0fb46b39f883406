# 32-bit x86 Linux with the code generation of the shipping win32 build
# (mingw-w64 i686: -march=pentiumpro, x87 floating point, no SIMD outside the
# suffixed kernel files), so the products' arithmetic runs in the tests here.
# The programs run under qemu-i386: this kernel cannot execute 32-bit code.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
include(${CMAKE_CURRENT_LIST_DIR}/i686-codegen.cmake)
set(CMAKE_C_FLAGS_INIT "-m32 ${MRV_I686_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "-m32 ${MRV_I686_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
