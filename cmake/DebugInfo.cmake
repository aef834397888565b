# Optimised builds keep the debug information of every shipped library and program in a
# file of its own beside it, <file>.debug, as distributions and symbol servers expect: the
# binary is compiled with -g, then stripped, and names the file in its .gnu_debuglink
# section, where gdb and other debuggers look for it (PE files from mingw-w64 as well as
# ELF files). Debug builds keep the information inside the binary.
option(SERVICEMGR_SEPARATE_DEBUG_INFO
  "Optimised builds: debug information in <file>.debug beside each shipped binary" ON)

# servicemgr_separate_debug_info(<target> [OBJECTS <object library>...])
#   Compiles <target> (and the object or static libraries whose code it links) with debug
#   information and moves that into <target file>.debug after each link. The targets are
#   remembered in the global property SERVICEMGR_DEBUG_INFO_TARGETS for installation.
function(servicemgr_separate_debug_info target)
  cmake_parse_arguments(arg "" "" "OBJECTS" ${ARGN})
  # MSVC writes its debug information into .pdb files by itself (/Zi, /DEBUG); a
  # multi-configuration generator has no single build type to decide by.
  if(NOT SERVICEMGR_SEPARATE_DEBUG_INFO OR MSVC OR CMAKE_CONFIGURATION_TYPES
     OR NOT CMAKE_BUILD_TYPE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy not found: needed to separate the debug information "
      "(or configure with -DSERVICEMGR_SEPARATE_DEBUG_INFO=OFF)")
  endif()
  foreach(compiled IN ITEMS ${target} ${arg_OBJECTS})
    target_compile_options(${compiled} PRIVATE -g)
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
            $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --strip-unneeded
            --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Moving the debug information of ${target} into its .debug file"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY SERVICEMGR_DEBUG_INFO_TARGETS ${target})
endfunction()
