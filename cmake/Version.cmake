# The project's version, from project(VERSION), for C and C++ code and the Windows
# resource compiler: the generated header service_version.h, which the public header
# includes and which is installed beside it.
foreach(part MINOR PATCH)
  if(PROJECT_VERSION_${part} GREATER 99)
    # SERVICE_MGR_VERSION packs the parts as major * 10000 + minor * 100 + patch.
    message(FATAL_ERROR "the ${part} version must stay below 100 (is ${PROJECT_VERSION_${part}})")
  endif()
endforeach()

set(SERVICEMGR_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/service_version.h.in
  ${SERVICEMGR_GENERATED_INCLUDE_DIR}/service_version.h @ONLY)

# Every target of this tree that includes the public header, however it names the
# header's folder, finds the generated header beside it.
include_directories(${SERVICEMGR_GENERATED_INCLUDE_DIR})

# Who makes the shipped binaries, as their Windows version resources say it.
set(SERVICEMGR_COMPANY "The servicemgr authors")
set(SERVICEMGR_COPYRIGHT "Copyright (C) 2026 The servicemgr authors")

# servicemgr_version_resource(<target> <description>)
#   On Windows, gives <target> (a program or library that ships) a version resource: the
#   project's version, the company and copyright above, the file's name and <description>.
#   Elsewhere it does nothing.
function(servicemgr_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(VERSION_FILE_TYPE VFT_APP)
  else()
    set(VERSION_FILE_TYPE VFT_DLL)
  endif()
  set(VERSION_FILE_DESCRIPTION "${description}")
  set(VERSION_INTERNAL_NAME "$<TARGET_FILE_BASE_NAME:${target}>")
  set(VERSION_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  file(READ ${PROJECT_SOURCE_DIR}/cmake/version.rc.in template)
  string(CONFIGURE "${template}" content @ONLY)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  file(GENERATE OUTPUT ${rc} CONTENT "${content}")
  set_source_files_properties(${rc} PROPERTIES GENERATED TRUE)
  target_sources(${target} PRIVATE ${rc})
endfunction()
