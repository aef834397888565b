# Every Windows program and library of the build must run without the compiler's runtime
# DLLs beside it: libgcc, libstdc++ and winpthread are linked in statically.
#
#   cmake -DOBJDUMP=<mingw objdump> -DBIN_DIR=<build>/bin -P windows_imports_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(required OBJDUMP BIN_DIR)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "windows_imports_test.cmake needs ${required}")
  endif()
endforeach()

file(GLOB_RECURSE binaries ${BIN_DIR}/*.exe ${BIN_DIR}/*.dll)
list(LENGTH binaries count)
if(count EQUAL 0)
  message(FATAL_ERROR "no Windows program or library in ${BIN_DIR}")
endif()
set(offenders "")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${OBJDUMP} -p ${binary}
    RESULT_VARIABLE code OUTPUT_VARIABLE headers ERROR_VARIABLE error)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${binary} failed: ${error}")
  endif()
  string(REGEX MATCHALL "DLL Name: *(libgcc|libstdc\\+\\+|libwinpthread)[^\n]*" runtime "${headers}")
  if(runtime)
    list(JOIN runtime ", " names)
    string(APPEND offenders "  ${binary}: ${names}\n")
  endif()
endforeach()
if(offenders)
  message(FATAL_ERROR "these import a compiler runtime DLL:\n${offenders}")
endif()
message(STATUS "${count} programs and libraries, none imports a compiler runtime DLL")
