# GoogleTest: the system package natively; for the cross build, built here
# from the sources that Debian's googletest package installs.
if(NOT DUPSUM_TESTS)
  # A build without tests (the fuzz build): the folders' tests are left out.
elseif(CMAKE_CROSSCOMPILING)
  set(DUPSUM_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${DUPSUM_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()

# dupsum_add_test(NAME source... LIBS library... [ARGS argument...]): one test
# program, run as one test with those arguments (under wine one process per
# program, not per case).
function(dupsum_add_test name)
  if(NOT DUPSUM_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
endfunction()

# The test programs' one --slow (tests/slow_tests.h): natively, with
# DUPSUM_SLOW_TESTS, they also copy a file above 4 GiB.
set(DUPSUM_SLOW_ARGS "")
if(DUPSUM_SLOW_TESTS AND NOT CMAKE_CROSSCOMPILING)
  set(DUPSUM_SLOW_ARGS --slow)
endif()

# dupsum_in_test_zone(TEST...): runs the tests in the one time zone of the
# tests. The digest file's date is local time: the zone is neither UTC nor a
# whole number of hours away from it (Kathmandu's UTC+5:45), so that UTC, or
# an hour's offset, in its place shows. It is written as both C runtimes read
# it, glibc's and the Windows runtime's under wine, which takes TZ as
# "NNN[+|-]hh[:mm]" and reads a zone name such as Asia/Kathmandu as UTC.
function(dupsum_in_test_zone)
  if(DUPSUM_TESTS)
    set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT TZ=NPT-5:45)
  endif()
endfunction()
