# The verdict of one case from its program's single run (run_gtest_program.py):
# cmake -DRESULT=<file> -DPROGRAM=<test of the run> -P gtest_case_result.cmake
if(NOT EXISTS "${RESULT}")
  message(FATAL_ERROR "no result: ${PROGRAM} ended before this case or did not list it (see the test ${PROGRAM})")
endif()
file(READ "${RESULT}" text)
string(REGEX MATCH "^[a-z]+" verdict "${text}")
string(REGEX REPLACE "^[a-z]+\n" "" text "${text}")
message("${text}")
if(NOT verdict STREQUAL "passed" AND NOT verdict STREQUAL "skipped")
  message(FATAL_ERROR "the case ${verdict} in the run of ${PROGRAM}")
endif()
