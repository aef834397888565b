# The test format_check: every C and C++ file of the repository is formatted as
# .clang-format asks. On in the native configuration (CMakePresets.json), so that
# `./dev.sh test` runs it; it needs clang-format and a git checkout.
option(SERVICEMGR_FORMAT_CHECK "Test that every source file follows .clang-format" OFF)
if(SERVICEMGR_FORMAT_CHECK)
  find_program(SERVICEMGR_CLANG_FORMAT NAMES clang-format clang-format-14 REQUIRED
    NO_CMAKE_FIND_ROOT_PATH DOC "clang-format for the format check")
  find_package(Git REQUIRED)
  add_test(NAME format_check
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DCLANG_FORMAT=${SERVICEMGR_CLANG_FORMAT} -DGIT=${GIT_EXECUTABLE}
            -P ${PROJECT_SOURCE_DIR}/cmake/format_check.cmake)
endif()
