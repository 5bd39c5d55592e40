# GoogleTest is built from Debian's sources with whichever toolchain this tree uses, so the
# same unit tests run natively and, cross-built, under Wine.
set(VH_BUILD_TESTS ON)
if(VH_FUZZ OR VH_BENCH)
  set(VH_BUILD_TESTS OFF)
endif()

if(VH_BUILD_TESTS)
  enable_testing()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# Every test has a time limit, so that a test that hangs fails under its own name and the run
# goes on (CTest then ends the test's processes and stops reading its output). The slowest
# module, update_tests under Wine, takes 35 s on an idle machine and up to 160 s with three
# CPU-bound loads and a build on its three cores: the limit is well clear of that.
set(VH_TEST_TIMEOUT 600)

# vh_add_test(NAME SOURCES... LIBS ...): one test binary, run by CTest (under Wine when
# cross-built, inside the build tree's own prefix).
function(vh_add_test name)
  if(NOT VH_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vh_testsupport GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${VH_TEST_TIMEOUT})
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wineprefix)
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

if(VH_BUILD_TESTS AND CMAKE_CROSSCOMPILING)
  # One prefix per build tree, made once (about 10 s) and shared by every Windows test, and one
  # Wine server for the run, started before the first test and ended after the last
  # (scripts/wine-session.sh says why), also when a test failed or ran out of time.
  add_test(NAME wineprefix_init COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session.sh start ${VH_WINEPREFIX})
  add_test(NAME wineprefix_end COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-session.sh stop ${VH_WINEPREFIX})
  set_tests_properties(wineprefix_init PROPERTIES FIXTURES_SETUP wineprefix TIMEOUT ${VH_TEST_TIMEOUT})
  set_tests_properties(wineprefix_end PROPERTIES FIXTURES_CLEANUP wineprefix TIMEOUT ${VH_TEST_TIMEOUT})
endif()
