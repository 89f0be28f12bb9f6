# Cross build of the 64-bit Windows add-in (Calyndra64.xll) with the MinGW-w64 compilers.
set(CALYNDRA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CALYNDRA_MINGW_PROCESSOR AMD64)
set(CALYNDRA_MINGW_COMPILE_FLAGS "")
set(CALYNDRA_MINGW_SHARED_LINKER_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
