# Read by CTest when it starts (a test directory's TEST_INCLUDE_FILES): lists a
# GoogleTest program's cases and registers one test that runs them all in one
# process, named after the program, and one test per case that reports the
# case's result from that run. Under Wine this starts one process per program.
#
# Set by the including file: program, emulator, name, work, labels, lock,
# python, cmake, here, timeout.
execute_process(COMMAND ${emulator} "${program}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE listing RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  # A test that fails the same way, so the run says what went wrong.
  add_test(${name}.listing ${emulator} "${program}" --gtest_list_tests)
  set_tests_properties(${name}.listing PROPERTIES LABELS "${labels}")
  return()
endif()

add_test(${name} "${python}" "${here}/run_gtest_program.py" --work "${work}" -- ${emulator} "${program}")
set_tests_properties(${name} PROPERTIES LABELS "${labels}" FIXTURES_SETUP ${name}.run
  RESOURCE_LOCK "${lock}" TIMEOUT ${timeout})

string(REPLACE "\r" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  # "Suite." or "Prefix/Suite." opens a suite; "  Case" or "  Case/0  # GetParam() = ..." is a case.
  if(line MATCHES "^([^ #]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ #]+)" AND NOT suite STREQUAL "")
    set(case "${suite}.${CMAKE_MATCH_1}")
    string(REPLACE "/" "~" file "${case}")
    add_test(${name}.${case} "${cmake}" "-DRESULT=${work}/cases/${file}.txt" "-DPROGRAM=${name}"
      -P "${here}/gtest_case_result.cmake")
    set_tests_properties(${name}.${case} PROPERTIES LABELS "${labels}" FIXTURES_REQUIRED ${name}.run
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    if(case MATCHES "(^|\\.)DISABLED_")
      set_tests_properties(${name}.${case} PROPERTIES DISABLED TRUE)
    endif()
  endif()
endforeach()
