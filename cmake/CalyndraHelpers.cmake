# Shared build helpers: warnings, sanitizers and the per-subsystem, per-test and
# per-benchmark target conventions.

add_library(calyndra_warnings INTERFACE)
target_compile_options(calyndra_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Woverloaded-virtual)

# The sanitizers of CALYNDRA_SANITIZERS as one -fsanitize= list. GCC's "undefined" leaves
# out float-cast-overflow (a double outside the range of the integer it is cast to, as a
# count or a year read from a worksheet could be), so it is added wherever the compiler
# and its runtime take it.
set(_calyndra_sanitizers "${CALYNDRA_SANITIZERS}")
if("undefined" IN_LIST _calyndra_sanitizers)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=float-cast-overflow)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=float-cast-overflow)
  check_cxx_source_compiles("int main(int argc, char**) { return static_cast<int>(argc * 0.5); }"
    CALYNDRA_HAVE_FLOAT_CAST_OVERFLOW_SANITIZER)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(CALYNDRA_HAVE_FLOAT_CAST_OVERFLOW_SANITIZER)
    list(APPEND _calyndra_sanitizers float-cast-overflow)
    list(REMOVE_DUPLICATES _calyndra_sanitizers)
  endif()
endif()
list(JOIN _calyndra_sanitizers "," CALYNDRA_SANITIZE_LIST)

# Applies CALYNDRA_SANITIZERS to one target (compile and link), so that the choice is
# per target and never a global flag. Every finding stops the program, so that a test or
# a fuzzer fails on it. In a fuzzing build (CALYNDRA_FUZZ) the code is also instrumented
# for libFuzzer's coverage; only the fuzz targets link libFuzzer itself.
function(calyndra_sanitize target)
  if(CALYNDRA_SANITIZE_LIST)
    target_compile_options(${target} PRIVATE -fsanitize=${CALYNDRA_SANITIZE_LIST} -fno-omit-frame-pointer
      -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${CALYNDRA_SANITIZE_LIST})
  endif()
  if(CALYNDRA_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# calyndra_add_library(<subsystem> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# makes calyndra_<subsystem> with the alias calyndra::<subsystem>.
function(calyndra_add_library subsystem)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  set(target calyndra_${subsystem})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(calyndra::${subsystem} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} calyndra_warnings)
  calyndra_sanitize(${target})
endfunction()

# calyndra_add_test(<subsystem> <name> [LIBS ...]) builds tests/<subsystem>/<name>.cpp
# into one GoogleTest executable and registers it with ctest.
function(calyndra_add_test subsystem name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set(target ${subsystem}_${name})
  add_executable(${target} ${name}.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
    calyndra_warnings)
  calyndra_sanitize(${target})
  add_test(NAME ${subsystem}.${name} COMMAND ${target})
  set_tests_properties(${subsystem}.${name} PROPERTIES LABELS ${subsystem} TIMEOUT 600)
endfunction()

# calyndra_add_benchmark(<name> SOURCES ... LIBS ...) builds one Google Benchmark program.
function(calyndra_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main
    calyndra_warnings)
  calyndra_sanitize(${name})
endfunction()
