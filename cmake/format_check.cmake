# Checks (or, with -DFIX=ON, applies) the format of every C and C++ file git tracks in
# the repository against .clang-format.
#   cmake -DSOURCE_DIR=<repository> -DCLANG_FORMAT=<clang-format> -DGIT=<git> [-DFIX=ON]
#         -P cmake/format_check.cmake
execute_process(
  COMMAND ${GIT} -C ${SOURCE_DIR} ls-files -- *.c *.cc *.cpp *.h *.hpp *.inc
  OUTPUT_VARIABLE tracked
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "git could not list the files of ${SOURCE_DIR}")
endif()
string(REPLACE "\n" ";" files "${tracked}")
list(FILTER files EXCLUDE REGEX "^$")
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no C or C++ files tracked in ${SOURCE_DIR}")
endif()
if(FIX)
  set(mode -i)
else()
  set(mode --dry-run -Werror)
endif()
execute_process(
  COMMAND ${CLANG_FORMAT} ${mode} --style=file ${files}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "files are not formatted as .clang-format asks (./dev.sh format fixes them)")
endif()
message(STATUS "${count} files formatted as .clang-format asks")
