# Runs svcmgr-host once and checks its exit code and output; used by the CTest tests of
# this folder.
#
#   cmake -DTOOL=<program> [-DEMULATOR=<runner>] -DARGS=<a@@b@@...> -DEXPECT_EXIT=<code>
#         [-DEXPECT_OUT=<regex@@...>] [-DEXPECT_ERR=<regex@@...>] [-DREJECT_OUT=<regex@@...>]
#         [-DEXPECT_ROWS=<n>] -P run_tool.cmake
#
# Lists are separated by "@@", so that they pass through the test's command line whole.
# EXPECT_ROWS counts the lines of the --list table (row number, constant, key, file).
if(NOT DEFINED TOOL OR NOT DEFINED EXPECT_EXIT)
  message(FATAL_ERROR "run_tool.cmake needs TOOL and EXPECT_EXIT")
endif()
foreach(list ARGS EXPECT_OUT EXPECT_ERR REJECT_OUT)
  if(DEFINED ${list})
    string(REPLACE "@@" ";" ${list} "${${list}}")
  endif()
endforeach()
execute_process(
  COMMAND ${EMULATOR} ${TOOL} ${ARGS}
  RESULT_VARIABLE code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 240)
set(failed "")
if(NOT "${code}" STREQUAL "${EXPECT_EXIT}")
  string(APPEND failed "exit code ${code}, expected ${EXPECT_EXIT}\n")
endif()
foreach(pattern IN LISTS EXPECT_OUT)
  if(NOT out MATCHES "${pattern}")
    string(APPEND failed "standard output lacks: ${pattern}\n")
  endif()
endforeach()
foreach(pattern IN LISTS REJECT_OUT)
  if(out MATCHES "${pattern}")
    string(APPEND failed "standard output has: ${pattern}\n")
  endif()
endforeach()
foreach(pattern IN LISTS EXPECT_ERR)
  if(NOT err MATCHES "${pattern}")
    string(APPEND failed "standard error lacks: ${pattern}\n")
  endif()
endforeach()
if(DEFINED EXPECT_ROWS)
  string(REGEX MATCHALL "\n +[0-9]+ [A-Za-z0-9]+Guid[0-9]* +[^ \n]+ +[a-z]+[.](so|dll) " rows "${out}")
  list(LENGTH rows count)
  if(NOT count EQUAL EXPECT_ROWS)
    string(APPEND failed "the table has ${count} rows, expected ${EXPECT_ROWS}\n")
  endif()
endif()
if(failed)
  message("---- standard output\n${out}\n---- standard error\n${err}")
  message(FATAL_ERROR "svcmgr-host ${ARGS}:\n${failed}")
endif()
