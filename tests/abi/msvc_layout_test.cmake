# The public header's vftable layout under the MSVC ABI, which the project's compilers do
# not use: clang compiles msvc_layout_probe.cpp for x86_64-pc-windows-msvc, against the
# stand-in standard headers in msvc_std/, and dumps the vftable indices of every
# interface. Each interface's slots must be exactly those of interface_slots.def, with
# the destructor in slot 0, so the header's _MSC_VER branch cannot drift.
#
#   cmake -DCLANG=<clang++> -DABI_DIR=<tests/abi> -DINCLUDE_DIRS=<dir;dir> -DWORK_DIR=<dir>
#         -P msvc_layout_test.cmake
#
# Without clang the test says "SKIPPED" (the test's SKIP_REGULAR_EXPRESSION).
cmake_minimum_required(VERSION 3.25)
foreach(required ABI_DIR INCLUDE_DIRS WORK_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "msvc_layout_test.cmake needs ${required}")
  endif()
endforeach()
if(NOT CLANG)
  message("SKIPPED: no clang++ found, which the MSVC layout check needs")
  return()
endif()

# ---- The table: expected[<interface>] = "<slot>|<signature>" entries ----------------------
# A signature is written without blanks and without the namespace, so that the table's
# "const char*" and clang's "const char *" or "service::ISession *" compare equal.
function(normalise text out)
  string(REPLACE "service::" "" text "${text}")
  string(REGEX REPLACE "[ \t]" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(STRINGS ${ABI_DIR}/interface_slots.def rows REGEX "^SERVICE_ABI_SLOT[(]")
set(interfaces "")
foreach(row IN LISTS rows)
  if(NOT row MATCHES "^SERVICE_ABI_SLOT[(]([A-Za-z]+), *([0-9]+), *(.+), *([A-Za-z0-9_]+), *[(](.*)[)][)]$")
    message(FATAL_ERROR "interface_slots.def: cannot read the row: ${row}")
  endif()
  set(interface ${CMAKE_MATCH_1})
  normalise("${CMAKE_MATCH_3} ${CMAKE_MATCH_4}(${CMAKE_MATCH_5})" signature)
  if(NOT interface IN_LIST interfaces)
    list(APPEND interfaces ${interface})
    set(expected_${interface} "0|~${interface}()")
  endif()
  list(APPEND expected_${interface} "${CMAKE_MATCH_2}|${signature}")
endforeach()
list(LENGTH rows row_count)
if(row_count EQUAL 0)
  message(FATAL_ERROR "interface_slots.def holds no rows")
endif()

# ---- The dump ----------------------------------------------------------------------------
set(include_args "")
foreach(dir IN LISTS INCLUDE_DIRS)
  list(APPEND include_args -I${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
  COMMAND ${CLANG} --target=x86_64-pc-windows-msvc -std=c++17 -Wall -Wextra -Werror
          -nostdinc -isystem ${ABI_DIR}/msvc_std -I${ABI_DIR} ${include_args}
          -Xclang -fdump-vtable-layouts -S -o ${WORK_DIR}/msvc_layout_probe.s
          ${ABI_DIR}/msvc_layout_probe.cpp
  RESULT_VARIABLE code OUTPUT_VARIABLE dump ERROR_VARIABLE errors TIMEOUT 120)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "clang could not compile the header for the MSVC ABI (${code}):\n${errors}")
endif()

# Sections "VFTable indices for 'service::<interface>' (<n> entries)." followed by lines
# "  <slot> | <return type> service::<class>::<name>(<parameters>)[ [scalar deleting]]".
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
set(section "")
set(sections "")
foreach(line IN LISTS lines)
  if(line MATCHES "^VFTable indices for 'service::([A-Za-z]+)'")
    set(section ${CMAKE_MATCH_1})
    set(found_${section} "")
    list(APPEND sections ${section})
  elseif(line MATCHES "^VFTable")
    set(section "")
  elseif(section AND line MATCHES "^ *([0-9]+) [|] (.*)$")
    set(slot ${CMAKE_MATCH_1})
    string(REGEX REPLACE " [[][a-z ]+[]]$" "" function "${CMAKE_MATCH_2}")
    # The declaring class's qualification goes: the section names it.
    string(REPLACE "service::${section}::" "" function "${function}")
    normalise("${function}" function)
    list(APPEND found_${section} "${slot}|${function}")
  endif()
endforeach()

set(failures "")
foreach(interface IN LISTS interfaces)
  if(NOT interface IN_LIST sections)
    string(APPEND failures "no vftable indices for ${interface} in the dump\n")
    continue()
  endif()
  foreach(entry IN LISTS expected_${interface})
    if(NOT entry IN_LIST found_${interface})
      string(APPEND failures "${interface}: expected slot ${entry}, MSVC has: ${found_${interface}}\n")
    endif()
  endforeach()
  foreach(entry IN LISTS found_${interface})
    if(NOT entry IN_LIST expected_${interface})
      string(APPEND failures "${interface}: MSVC has slot ${entry}, which the table lacks\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "the header's MSVC layout differs from interface_slots.def:\n${failures}")
endif()
list(LENGTH interfaces interface_count)
message(STATUS "MSVC layout of ${interface_count} interfaces (${row_count} slots and their "
  "destructors) matches interface_slots.def")
