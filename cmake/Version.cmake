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
