# Every run path the build writes into its ELF libraries and programs names its places:
# each element is an absolute folder or starts with $ORIGIN. An empty element, as CMake
# pads a run path with when it means to rewrite it at install, and a relative one are
# taken against the working directory by the dynamic loader.
#
# Variables: BUILD_DIR (the build tree), READELF.
cmake_minimum_required(VERSION 3.25)
foreach(required BUILD_DIR READELF)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_paths_test.cmake needs ${required}")
  endif()
endforeach()

file(GLOB_RECURSE files LIST_DIRECTORIES false "${BUILD_DIR}/*")
set(checked 0)
set(faults "")
foreach(file IN LISTS files)
  # The compilers' probes and the packaging test's own trees are not the build's output;
  # objects and archives carry no run path.
  if(file MATCHES "/CMakeFiles/|/packaging-test/|[.](o|a|debug)$" OR IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND ${READELF} -d "${file}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE code
    ERROR_QUIET)
  if(NOT code EQUAL 0)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  string(REGEX MATCHALL "Library (rpath|runpath): \\[[^]\n]*\\]" entries "${dynamic}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^Library (rpath|runpath): \\[(.*)\\]$" "\\2" value "${entry}")
    # Every element, empty ones included: ":" becomes ";" so that each is a list item,
    # and a marker keeps CMake from dropping the empty ones.
    string(REPLACE ":" ";<e>" elements "<e>${value}")
    foreach(element IN LISTS elements)
      string(REPLACE "<e>" "" element "${element}")
      if(NOT element MATCHES "^(/|[$]ORIGIN(/|$))")
        string(APPEND faults "\n  ${file}: [${value}] has the element '${element}'")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no ELF file found under ${BUILD_DIR}")
endif()
if(faults)
  message(FATAL_ERROR "run paths with elements that mean the working directory:${faults}")
endif()
message(STATUS "${checked} ELF files, every run path element absolute or below $ORIGIN")
