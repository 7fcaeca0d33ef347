# Registers one ctest test per GoogleTest suite of a test binary, run after each link of it:
#   cmake -DBINARY=<exe> -DOUT=<file.cmake> -DRESULTS=<dir> -DTIMEOUT=<s>
#         [-DSLOW=<suite,...> -DSLOW_TIMEOUT=<s>] -P gtest-suites.cmake
# A suite runs in one process: starting the sanitizer build's binary costs more than most tests,
# so one process per test spent most of a run on start-ups. Each suite writes its results as
# GoogleTest JSON into RESULTS/<suite>.json, where scripts/run-tests.sh counts the tests.
execute_process(COMMAND ${BINARY} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${BINARY} failed (${status}): ${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# SLOW suites make real Python environments: the installer runs niced, so on a loaded machine
# its few seconds of work can stretch past TIMEOUT.
string(REPLACE "," ";" slow "${SLOW}")
set(text "")
set(count 0)
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end in "." (typed and value-parameterised suites may
  # carry a "  # TypeParam = ..." comment); test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(REPLACE "/" "_" file_name "${suite}")
    string(APPEND text
      "add_test([==[${suite}]==] [==[${BINARY}]==] [==[--gtest_filter=${suite}.*]==] "
      "[==[--gtest_output=json:${RESULTS}/${file_name}.json]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT})\n")
    list(FIND slow "${suite}" slow_at)
    if(slow_at GREATER -1)
      string(APPEND text "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${SLOW_TIMEOUT})\n")
    endif()
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${BINARY} listed no test suite")
endif()

file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
