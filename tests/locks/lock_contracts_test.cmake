# Compiles lock_contract_cases.cpp with clang's thread safety analysis as errors: case 0
# must compile, and every other case must be refused by the analysis.
#   cmake -DCXX=<clang++> -DSOURCE_DIR=<repository> -DCASES=<count> -P lock_contracts_test.cmake
set(source ${SOURCE_DIR}/tests/locks/lock_contract_cases.cpp)
math(EXPR last "${CASES} - 1")
foreach(case RANGE 0 ${last})
  execute_process(
    COMMAND ${CXX} -std=c++17 -fsyntax-only -Wthread-safety -Werror -DCASE=${case}
            -I${SOURCE_DIR} ${source}
    RESULT_VARIABLE result
    ERROR_VARIABLE errors)
  if(case EQUAL 0)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "well-formed locking was refused:\n${errors}")
    endif()
  elseif(result EQUAL 0)
    message(FATAL_ERROR "case ${case} compiled: the lock contracts were not checked")
  elseif(NOT errors MATCHES "-Wthread-safety")
    message(FATAL_ERROR "case ${case} failed for another reason than a lock contract:\n${errors}")
  endif()
endforeach()
message(STATUS "${CASES} cases: the well-formed one compiles, every broken contract is refused")
