# Checks that a case suites.cmake writes fails when its output tells of a
# failed test, whatever the program's status: a program whose end a stuck
# thread holds up may report its own failures and still exit 0. A stand-in
# of a GoogleTest binary, with one suite that passes and one whose test
# fails, each ending with status 0, is listed through suites.cmake into a
# ctest folder of its own, and ctest runs each suite there.
#
# In: SUITES (suites.cmake), CTEST (the ctest program), WORK (a folder,
# made anew).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# What GoogleTest prints for a suite of one test that passes and for one
# whose test fails.
set(fake "${WORK}/fake_tests")
file(WRITE "${fake}" [=[#!/bin/sh
case "$1" in
--gtest_list_tests)
  printf 'Passing.\n  Passes\nFailing.\n  Fails\n' ;;
--gtest_filter=Passing.*)
  printf '[==========] Running 1 test from 1 test suite.\n[ RUN      ] Passing.Passes\n'
  printf '[       OK ] Passing.Passes (0 ms)\n[==========] 1 test from 1 test suite ran. (0 ms total)\n'
  printf '[  PASSED  ] 1 test.\n' ;;
--gtest_filter=Failing.*)
  printf '[==========] Running 1 test from 1 test suite.\n[ RUN      ] Failing.Fails\n'
  printf 'fake_test.cpp:1: Failure\n[  FAILED  ] Failing.Fails (0 ms)\n'
  printf '[==========] 1 test from 1 test suite ran. (0 ms total)\n[  PASSED  ] 0 tests.\n'
  printf '[  FAILED  ] 1 test, listed below:\n[  FAILED  ] Failing.Fails\n\n 1 FAILED TEST\n' ;;
esac
exit 0
]=])
file(CHMOD "${fake}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

execute_process(COMMAND "${CMAKE_COMMAND}" -D BINARY=${fake} -D OUTPUT=${WORK}/fake_suites.cmake -D TIMEOUT=60
                        -P "${SUITES}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "suites.cmake failed on the stand-in (${status})")
endif()
file(WRITE "${WORK}/CTestTestfile.cmake" "include([=[${WORK}/fake_suites.cmake]=])\n")

foreach(row IN ITEMS "Passing:0" "Failing:1")
  string(REPLACE ":" ";" row "${row}")
  list(GET row 0 suite)
  list(GET row 1 fails)
  execute_process(COMMAND "${CTEST}" --test-dir "${WORK}" -R "^${suite}$" --output-on-failure
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT out MATCHES "tests passed|tests failed")
    message(FATAL_ERROR "ctest ran no case ${suite}:\n${out}")
  endif()
  if(fails AND status EQUAL 0)
    message(FATAL_ERROR "the case ${suite} passed though its test failed:\n${out}")
  elseif(NOT fails AND NOT status EQUAL 0)
    message(FATAL_ERROR "the case ${suite} failed though its test passed:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "a failed test fails its case, a passing one passes")
