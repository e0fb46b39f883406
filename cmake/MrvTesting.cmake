# GoogleTest: Debian's package for the native build, built from its source for
# the mingw builds.
if(CMAKE_CROSSCOMPILING)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # googletest's own build defines the GTest:: aliases.
else()
  find_package(GTest REQUIRED)
endif()

# Code generation of test code: test programs and their helpers (players,
# checkers, fake and spy DLLs, probes, GoogleTest itself). They are a large
# share of every build, and what they exercise is the product code, which
# keeps every flag of its build: test code is compiled with -Og (quick to
# build, still quick to run) and -g1 (backtraces with lines, without the
# bulk of full debug information). The sanitizer flags of a build stay on.
# The native32 build keeps -O2 (MRV_TEST_OPTIMIZE): its tests compare x87
# results, whose last bits depend on where the optimiser keeps values in
# extended registers, and they must be computed as before.
set(MRV_TEST_OPTIMIZE "-Og" CACHE STRING "Optimisation level of test programs and test helpers")

# mrv_test_program(<target> [GTEST])
# Marks a target as test code (see above). GTEST links GoogleTest with its
# main() and takes the build's one precompiled GoogleTest header.
function(mrv_test_program target)
  cmake_parse_arguments(P "GTEST" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE -g1 ${MRV_TEST_OPTIMIZE})
  if(P_GTEST)
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
    target_precompile_headers(${target} REUSE_FROM mrv_gtest_pch)
  endif()
endfunction()

if(CMAKE_CROSSCOMPILING)
  mrv_test_program(gtest)
  mrv_test_program(gtest_main)
endif()

# The one precompiled GoogleTest header of the build, which every GoogleTest
# program reuses (same flags, so GCC accepts it; -Winvalid-pch would say
# otherwise). Its own object is empty.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/mrv_gtest_pch.cpp CONTENT "")
add_library(mrv_gtest_pch OBJECT ${CMAKE_BINARY_DIR}/mrv_gtest_pch.cpp)
target_link_libraries(mrv_gtest_pch PRIVATE GTest::gtest)
target_precompile_headers(mrv_gtest_pch PRIVATE <gtest/gtest.h>)
mrv_test_program(mrv_gtest_pch)

# A GoogleTest program passes on GoogleTest's own verdict (its complete XML
# report), never on its exit status alone: see tests/support/run_gtest.sh.
set(MRV_RUN_GTEST ${PROJECT_SOURCE_DIR}/tests/support/run_gtest.sh)

# mrv_program_command(<var> <target>): the command that runs the program
# <target>, under the build's emulator where there is one.
function(mrv_program_command var target)
  set(command $<TARGET_FILE:${target}>)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(command ${CMAKE_CROSSCOMPILING_EMULATOR} ${command})
  endif()
  set(${var} ${command} PARENT_SCOPE)
endfunction()

# mrv_add_gtest(<name> <target> [arguments...]): the CTest test <name> runs
# the GoogleTest program <target> with the arguments.
function(mrv_add_gtest name target)
  mrv_program_command(command ${target})
  add_test(NAME ${name}
    COMMAND bash ${MRV_RUN_GTEST} ${CMAKE_CURRENT_BINARY_DIR}/${name}.gtest.xml ${command} ${ARGN})
endfunction()

# mrv_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One executable is one CTest test: under Wine, starting a process per case is slow.
function(mrv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  mrv_test_program(${name} GTEST)
  mrv_add_gtest(${name} ${name})
endfunction()
