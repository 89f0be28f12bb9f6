# Linux i686 build of the core on an x86_64 Debian machine (g++-multilib and the :i386
# libraries), so that the tests run with the 32-bit pointers and sizes of Calyndra32.xll.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)

# SSE2 doubles instead of the x87 unit's 80-bit registers, as in the 32-bit add-in, so that
# every rounding step is the one the 64-bit build takes.
set(_calyndra_i686_flags "-m32 -msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${_calyndra_i686_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_calyndra_i686_flags}")

# Libraries and CMake packages come from the i386 multiarch directories, never the amd64 ones.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
