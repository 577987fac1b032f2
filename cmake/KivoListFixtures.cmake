# Run as a script after a test program is built: lists the program's test suites and writes one
# CTest test per suite into OUTPUT, which the directory's CTest file includes.
#   -D PROGRAM=<test program> -D PREFIX=<test name prefix> -D OUTPUT=<file to write>
#   [-D SOURCES_FILE=<file naming source files, one a line>: only the suites defined in those,
#    from -D LISTING=<the program's listing in JSON>]
# With LISTING and without OUTPUT, it only writes the program's listing in JSON to LISTING.
# Every case of a suite runs in one process: a sanitized test program takes about a second to start
# and to check for leaks at exit, which per case costs more than most cases. Suites keep their own
# processes, so a suite's process-wide state (a library's global initialisation, say) still starts
# fresh for each suite.
cmake_policy(VERSION 3.25)
if(DEFINED LISTING AND NOT DEFINED OUTPUT)
  # The listing in JSON names each case's source file.
  execute_process(COMMAND "${PROGRAM}" --gtest_list_tests "--gtest_output=json:${LISTING}"
                  OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status EQUAL 0 OR NOT EXISTS "${LISTING}")
    message(FATAL_ERROR "Listing the tests of ${PROGRAM} in JSON failed (${status}):\n${errors}")
  endif()
  return()
endif()
if(DEFINED SOURCES_FILE)
  file(STRINGS "${SOURCES_FILE}" listed)
  set(wanted "")
  foreach(source IN LISTS listed)
    file(REAL_PATH "${source}" source)
    list(APPEND wanted "${source}")
  endforeach()
  file(READ "${LISTING}" json)
  set(suites "")
  string(JSON suite_count LENGTH "${json}" testsuites)
  if(suite_count GREATER 0)
    math(EXPR last "${suite_count} - 1")
    foreach(index RANGE ${last})
      string(JSON suite GET "${json}" testsuites ${index} name)
      string(JSON source GET "${json}" testsuites ${index} testsuite 0 file)
      file(REAL_PATH "${source}" source)
      if(source IN_LIST wanted)
        list(APPEND suites "${suite}")
      endif()
    endforeach()
  endif()
else()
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
endif()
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
