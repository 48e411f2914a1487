# Run after each link of a GoogleTest binary: lists its suites and writes a
# ctest file with one case per suite, so that ctest starts one process per
# suite rather than one per test. A failing case's output names each failed
# test ("[  FAILED  ] Suite.Test"), and that line fails the case whatever
# the program's status: a program whose end a stuck thread holds up may
# report its failures and still exit 0. GoogleTest writes it for failures
# alone.
#
# In: BINARY (the test binary), OUTPUT (the ctest file to write), TIMEOUT
# (seconds per suite), LOCKS (optional, "suite:lock" pairs joined by ","):
# suites that share a lock never run at once, for suites that open one
# file exclusively; LABELS (optional, "suite:label" pairs joined by ","):
# the labels of the suites named, such as "browser"; COSTS (optional,
# "suite:seconds" pairs joined by ","): the suites ctest starts first;
# OWN_TEMP (optional, suites joined by ",", or "*" for every suite): the
# suites that run with a folder of temporary files of their own (TMPDIR),
# the suite's folder under TEMP_ROOT, made when ctest reads the cases.
execute_process(COMMAND "${BINARY}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${BINARY} --gtest_list_tests failed (${status})")
endif()

# Appends to script the property of the suite that the "suite:value" pairs
# give it.
macro(suite_property property)
  foreach(pair ${ARGN})
    if(pair MATCHES "^${suite}:(.+)$")
      string(APPEND script "set_tests_properties([=[${suite}]=] PROPERTIES ${property} [=[${CMAKE_MATCH_1}]=])\n")
    endif()
  endforeach()
endmacro()

string(REPLACE "," ";" locks "${LOCKS}")
string(REPLACE "," ";" labels "${LABELS}")
string(REPLACE "," ";" costs "${COSTS}")
string(REPLACE "," ";" owntemp "${OWN_TEMP}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # A suite line starts in column 0 and ends its name with a dot; the tests
  # below it are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    # A browser suite starts Chromium once for every page it loads.
    set(limit ${TIMEOUT})
    list(FIND labels "${suite}:browser" browser)
    if(browser GREATER -1)
      math(EXPR limit "2 * ${TIMEOUT}")
    endif()
    string(APPEND script
      "add_test([=[${suite}]=] [=[${BINARY}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${suite}]=] PROPERTIES TIMEOUT ${limit})\n"
      "set_tests_properties([=[${suite}]=] PROPERTIES FAIL_REGULAR_EXPRESSION [=[\\[  FAILED  \\]]=])\n")
    suite_property(RESOURCE_LOCK ${locks})
    suite_property(LABELS ${labels})
    suite_property(COST ${costs})
    list(FIND owntemp "${suite}" own)
    if(own GREATER -1 OR OWN_TEMP STREQUAL "*")
      string(APPEND script
        "file(MAKE_DIRECTORY [=[${TEMP_ROOT}/${suite}]=])\n"
        "set_tests_properties([=[${suite}]=] PROPERTIES ENVIRONMENT [=[TMPDIR=${TEMP_ROOT}/${suite}]=])\n")
    endif()
  endif()
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${BINARY} lists no test suite")
endif()
file(WRITE "${OUTPUT}" "${script}")
