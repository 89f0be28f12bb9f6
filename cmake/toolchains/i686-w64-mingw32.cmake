# Cross build of the 32-bit Windows add-in (Calyndra32.xll) with the MinGW-w64 compilers.
set(CALYNDRA_MINGW_TRIPLET i686-w64-mingw32)
set(CALYNDRA_MINGW_PROCESSOR X86)
# SSE2 doubles instead of the x87 unit's 80-bit registers, so that every rounding step is
# the one the 64-bit add-in takes and both give the same numbers. With SSE on, this
# compiler also realigns the stack on entry (its default -mstackrealign), as 32-bit
# callers such as Excel keep only 4-byte stack alignment.
set(CALYNDRA_MINGW_COMPILE_FLAGS "-msse2 -mfpmath=sse")
# Excel looks up the __stdcall exports by their plain names, without the "@<bytes>" suffix.
set(CALYNDRA_MINGW_SHARED_LINKER_FLAGS "-Wl,--kill-at")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
