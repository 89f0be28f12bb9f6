# What the two MinGW-w64 toolchain files share; each sets CALYNDRA_MINGW_TRIPLET first.
# The add-in is one self-contained DLL: the compiler runtime (libgcc, libstdc++,
# winpthread) is linked in statically so that Excel's process needs no DLL of ours.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${CALYNDRA_MINGW_PROCESSOR})

# The posix-thread variants: std::thread and std::mutex need them.
set(CMAKE_C_COMPILER ${CALYNDRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CALYNDRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CALYNDRA_MINGW_TRIPLET}-windres)

# Dependencies built by scripts/build-xll-deps, one prefix per target. The variable can be
# set on the command line; otherwise it follows the script's own cache location.
if(NOT CALYNDRA_XLL_DEPS_PREFIX)
  if(DEFINED ENV{CALYNDRA_CACHE_DIR} AND NOT "$ENV{CALYNDRA_CACHE_DIR}" STREQUAL "")
    set(_calyndra_cache "$ENV{CALYNDRA_CACHE_DIR}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_calyndra_cache "$ENV{XDG_CACHE_HOME}/calyndra")
  else()
    set(_calyndra_cache "$ENV{HOME}/.cache/calyndra")
  endif()
  set(CALYNDRA_XLL_DEPS_PREFIX "${_calyndra_cache}/xll-deps/${CALYNDRA_MINGW_TRIPLET}")
endif()
set(CALYNDRA_XLL_DEPS_PREFIX "${CALYNDRA_XLL_DEPS_PREFIX}" CACHE PATH
  "Prefix holding the cross-built dependencies for ${CALYNDRA_MINGW_TRIPLET}")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CALYNDRA_XLL_DEPS_PREFIX)

# Libraries, headers and packages come from the prefix and the MinGW sysroot only, never
# from the build machine; programs (ninja, the compilers) are the build machine's own.
set(CMAKE_FIND_ROOT_PATH ${CALYNDRA_XLL_DEPS_PREFIX} /usr/${CALYNDRA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(_calyndra_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_calyndra_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_calyndra_static_runtime} ${CALYNDRA_MINGW_SHARED_LINKER_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_calyndra_static_runtime} ${CALYNDRA_MINGW_SHARED_LINKER_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${CALYNDRA_MINGW_COMPILE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${CALYNDRA_MINGW_COMPILE_FLAGS}")
