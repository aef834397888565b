# Runs one fuzz target for SERVICEMGR_FUZZ_SECONDS (environment; default 20), starting
# from its seed corpus. New inputs go to WORK_DIR/corpus/TARGET, never into the committed
# seeds; a crash, leak or failed check leaves its input in WORK_DIR/artifacts/TARGET/ and
# fails the test with the finding. The target runs in an empty folder of its own:
# relative module directories that the fuzzer makes up find nothing there.
#
#   cmake -DFUZZER=<program> -DTARGET=<name> -DSEEDS=<seed corpus> -DWORK_DIR=<dir>
#         -DMAX_LEN=<bytes> -P run_fuzz_target.cmake
cmake_minimum_required(VERSION 3.25)
foreach(required FUZZER TARGET SEEDS WORK_DIR MAX_LEN)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_fuzz_target.cmake needs ${required}")
  endif()
endforeach()
set(seconds "$ENV{SERVICEMGR_FUZZ_SECONDS}")
if(seconds STREQUAL "")
  set(seconds 20)
elseif(NOT seconds MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "SERVICEMGR_FUZZ_SECONDS must be a number of seconds, not '${seconds}'")
endif()

set(corpus ${WORK_DIR}/corpus/${TARGET})
set(artifacts ${WORK_DIR}/artifacts/${TARGET})
set(run_dir ${WORK_DIR}/run-${TARGET})
set(log ${WORK_DIR}/${TARGET}.log)
file(MAKE_DIRECTORY ${corpus} ${artifacts} ${run_dir})
execute_process(
  COMMAND ${FUZZER} -max_total_time=${seconds} -max_len=${MAX_LEN} -timeout=25
          -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=${artifacts}/
          ${corpus} ${SEEDS}
  WORKING_DIRECTORY ${run_dir}
  RESULT_VARIABLE code
  OUTPUT_FILE ${log}
  ERROR_FILE ${log})
file(READ ${log} output)
set(runs "0")
if(output MATCHES "stat::number_of_executed_units: *([0-9]+)")
  set(runs ${CMAKE_MATCH_1})
endif()
if(code EQUAL 0)
  message(STATUS "${TARGET}: ${runs} executions in ${seconds} s, nothing found")
  return()
endif()
set(finding "exit status ${code}")
if(output MATCHES "(ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|check failed)[^\n]*")
  set(finding "${CMAKE_MATCH_0}")
endif()
string(LENGTH "${output}" length)
if(length GREATER 6000)
  math(EXPR start "${length} - 6000")
  string(SUBSTRING "${output}" ${start} -1 output)
endif()
message("${output}")
message(FATAL_ERROR "${TARGET}: ${runs} executions, FOUND: ${finding} "
  "(input in ${artifacts}, log ${log})")
