# Installation and the exported CMake package.
#
#   cmake --install <build> --prefix <prefix>
#
# lays out the manager library, its public header, the stand-in host libraries and, when
# built, the host tool svcmgr-host with the example modules in bin/examples. A host then
# does find_package(servicemgr CONFIG) and links servicemgr::servicemgr; a module library
# links the header-only servicemgr::module_sdk.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SERVICEMGR_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/servicemgr)
set(SERVICEMGR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/servicemgr)

# The manager library, as hosts link it; in the build tree under the same name.
target_include_directories(servicemgr PUBLIC $<INSTALL_INTERFACE:${SERVICEMGR_INSTALL_INCLUDEDIR}>)
add_library(servicemgr::servicemgr ALIAS servicemgr)

install(TARGETS servicemgr servicemgr_module_sdk
  EXPORT servicemgrTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/service/include/
  DESTINATION ${SERVICEMGR_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/sdk/include/service_module_sdk.h
  DESTINATION ${SERVICEMGR_INSTALL_INCLUDEDIR})
target_include_directories(servicemgr_module_sdk INTERFACE
  $<INSTALL_INTERFACE:${SERVICEMGR_INSTALL_INCLUDEDIR}>)

# The stand-ins for the host's libraries go beside the manager, where it finds them
# (RUNPATH $ORIGIN on POSIX, the executable's folder on Windows). A deployment replaces
# them with the host's own.
install(TARGETS hostlib_tessel hostlib_vigilo hostlib_kvlog hostlib_kvcuda
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The host tool, and the example modules in the folder it uses by default.
if(TARGET svcmgr-host)
  install(TARGETS svcmgr-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
get_property(servicemgr_example_modules GLOBAL PROPERTY SERVICEMGR_EXAMPLE_MODULES)
if(servicemgr_example_modules)
  install(TARGETS ${servicemgr_example_modules}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}/examples
    LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}/examples)
endif()

install(EXPORT servicemgrTargets
  NAMESPACE servicemgr::
  DESTINATION ${SERVICEMGR_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/servicemgrConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/servicemgrConfig.cmake
  INSTALL_DESTINATION ${SERVICEMGR_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/servicemgrConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/servicemgrConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/servicemgrConfigVersion.cmake
  DESTINATION ${SERVICEMGR_INSTALL_CMAKEDIR})
