# Build helpers shared by every folder of the tree.
#
# Each product library exists twice: NAME (no AVX) and NAME_avx (-mavx). OrvaneRT links
# the _avx set, OrvaneRT_nAVX and the tests the plain set. Both sets come from the same
# sources and the same flags apart from -mavx, and no code branches on __AVX__.

# Both programs must compute the same numbers: no contraction into FMA, no fast-math.
add_compile_options(-ffp-contract=off)

if(ORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # Asio's handler fences (on top of its mutexes) make g++ warn in every file that uses it.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
elseif(NOT ORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORVANE_SANITIZE must be empty, address or thread")
endif()

if(ORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVANE_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)
endif()

set(ORVANE_AVX_FLAG -mavx)

# The sanitizer runs check the shared sources through the plain programs; the AVX twins are
# built and compared with them in the normal configuration.
if(ORVANE_SANITIZE STREQUAL "")
  set(ORVANE_AVX_PROGRAMS ON)
else()
  set(ORVANE_AVX_PROGRAMS OFF)
endif()

function(orvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# _orvane_deps(<out> <variant suffix> <orvane deps...>) maps our own libraries to a variant.
function(_orvane_deps out suffix)
  set(result "")
  foreach(dep ${ARGN})
    list(APPEND result ${dep}${suffix})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# orvane_add_library(NAME SOURCES ... [ORVANE_DEPS ...] [DEPS ...] [INCLUDE_DIRS ...] [SHARED])
# A library without sources becomes an INTERFACE library.
function(orvane_add_library name)
  cmake_parse_arguments(A "SHARED" "" "SOURCES;ORVANE_DEPS;DEPS;INCLUDE_DIRS" ${ARGN})
  if(NOT A_INCLUDE_DIRS)
    set(A_INCLUDE_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  foreach(suffix "" "_avx")
    set(t ${name}${suffix})
    _orvane_deps(odeps "${suffix}" ${A_ORVANE_DEPS})
    if(A_SOURCES)
      if(A_SHARED)
        add_library(${t} SHARED ${A_SOURCES})
      else()
        add_library(${t} STATIC ${A_SOURCES})
      endif()
      target_include_directories(${t} PUBLIC ${A_INCLUDE_DIRS})
      target_link_libraries(${t} PUBLIC ${odeps} ${A_DEPS})
      orvane_warnings(${t})
      if(suffix STREQUAL "_avx")
        target_compile_options(${t} PRIVATE ${ORVANE_AVX_FLAG})
        # Built when a program needs it, not by itself.
        set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL ON)
      endif()
    else()
      add_library(${t} INTERFACE)
      target_include_directories(${t} INTERFACE ${A_INCLUDE_DIRS})
      target_link_libraries(${t} INTERFACE ${odeps} ${A_DEPS})
    endif()
  endforeach()
endfunction()

# orvane_add_program(NAME SOURCES ... [ORVANE_DEPS ...] [DEPS ...] [AVX])
function(orvane_add_program name)
  cmake_parse_arguments(A "AVX" "" "SOURCES;ORVANE_DEPS;DEPS" ${ARGN})
  if(A_AVX AND NOT ORVANE_AVX_PROGRAMS)
    return()
  endif()
  set(suffix "")
  if(A_AVX)
    set(suffix "_avx")
  endif()
  _orvane_deps(odeps "${suffix}" ${A_ORVANE_DEPS})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${odeps} ${A_DEPS})
  orvane_warnings(${name})
  if(ORVANE_SANITIZE STREQUAL "thread")
    # The ThreadSanitizer run covers the threaded tests only; they pull in what they run.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  if(A_AVX)
    target_compile_options(${name} PRIVATE ${ORVANE_AVX_FLAG})
  endif()
endfunction()

# orvane_use_programs(TARGET): the paths of both programs as ORVANE_RT and ORVANE_RT_NAVX, built
# before TARGET; ORVANE_RT is empty where the AVX program is not built.
function(orvane_use_programs target)
  set(avx "")
  if(TARGET OrvaneRT)
    set(avx "$<TARGET_FILE:OrvaneRT>")
    add_dependencies(${target} OrvaneRT)
  endif()
  target_compile_definitions(${target} PRIVATE ORVANE_RT="${avx}" ORVANE_RT_NAVX="$<TARGET_FILE:OrvaneRT_nAVX>")
  add_dependencies(${target} OrvaneRT_nAVX)
endfunction()

# orvane_add_test(NAME SOURCES ... [ORVANE_DEPS ...] [DEPS ...] [LABELS ...])
# LABELS threaded: the test also runs in the ThreadSanitizer configuration, which has no other tests.
function(orvane_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;ORVANE_DEPS;DEPS;LABELS" ${ARGN})
  if(ORVANE_FUZZ)
    return()
  endif()
  if(ORVANE_SANITIZE STREQUAL "thread" AND NOT "threaded" IN_LIST A_LABELS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_ORVANE_DEPS} ${A_DEPS} orvane_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  orvane_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${A_LABELS}")
endfunction()

# orvane_add_fuzzer(NAME SOURCES ... [ORVANE_DEPS ...] [DEPS ...] CORPUS dir)
# The sources define LLVMFuzzerTestOneInput. In the fuzz configuration this is a libFuzzer
# program listed with its corpus in fuzzers-NAME.txt; otherwise a test that replays the corpus.
function(orvane_add_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;ORVANE_DEPS;DEPS" ${ARGN})
  if(ORVANE_SANITIZE STREQUAL "thread")
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_ORVANE_DEPS} ${A_DEPS})
  orvane_warnings(${name})
  if(ORVANE_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name})
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers-${name}.txt
         CONTENT "$<TARGET_FILE:${name}> ${A_CORPUS}\n")
  else()
    target_link_libraries(${name} PRIVATE orvane_fuzz_replay)
    add_test(NAME ${name}.replay COMMAND ${name} ${A_CORPUS})
  endif()
endfunction()

# orvane_add_bench(NAME SOURCES ... [ORVANE_DEPS ...] [DEPS ...])
function(orvane_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;ORVANE_DEPS;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_ORVANE_DEPS} ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  orvane_warnings(${name})
endfunction()
