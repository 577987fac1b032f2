# Run as a script after a test program is built: lists the program's test suites and writes one
# CTest test per suite into OUTPUT, which the directory's CTest file includes.
#   -D PROGRAM=<test program> -D PREFIX=<test name prefix> -D OUTPUT=<file to write>
# Every case of a suite runs in one process: a sanitized test program takes about a second to start
# and to check for leaks at exit, which per case costs more than most cases. Suites keep their own
# processes, so a suite's process-wide state (a library's global initialisation, say) still starts
# fresh for each suite.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
                TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${PROGRAM} failed (${status}):\n${listing}${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends its name with a dot; a typed suite's line
  # adds a comment after it.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

set(content "")
set(names "")
foreach(suite IN LISTS suites)
  if(suite MATCHES "^DISABLED_")
    continue()
  endif()
  set(name "${PREFIX}${suite}")
  string(APPEND content "add_test([=[${name}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n")
  list(APPEND names "[=[${name}]=]")
endforeach()
list(JOIN names " " names)
string(APPEND content "set(kivo_suite_tests ${names})\n")
file(WRITE "${OUTPUT}" "${content}")
