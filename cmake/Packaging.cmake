# Installation and the exported CMake package.
#
#   cmake --install <build> --prefix <prefix> [--component <component>]
#
# Components (all of them without --component):
#   runtime      the manager library: bin/servicemgr.dll on Windows, lib/libservicemgr.so.<version>
#                with its soname link lib/libservicemgr.so.<major> on POSIX
#   development  the public headers in include/servicemgr, the import library
#                (lib/libservicemgr.dll.a) or the link lib/libservicemgr.so, the CMake package
#                in lib/cmake/servicemgr, the pkg-config file lib/pkgconfig/servicemgr.pc,
#                and the Windows toolchain file in share/servicemgr/toolchain
#   tools        the host tool bin/svcmgr-host
#   examples     the example modules, in bin/examples where svcmgr-host looks by default
#   hostlibs     the stand-ins for the host's libraries (tessel, vigilo, KV_log, kvCUDA) and
#                their imported targets; a real host ships its own and leaves this out
#   debug        the separate debug information (<file>.debug) of optimised builds
#
# A host does find_package(servicemgr CONFIG) and links servicemgr::servicemgr; a module
# library links the header-only servicemgr::module_sdk (see servicemgrConfig.cmake.in).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SERVICEMGR_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/servicemgr)
set(SERVICEMGR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/servicemgr)
set(SERVICEMGR_INSTALL_TOOLCHAINDIR ${CMAKE_INSTALL_DATADIR}/servicemgr/toolchain)
# Where shared libraries go: beside the programs on Windows, in lib elsewhere.
if(WIN32)
  set(servicemgr_library_dir ${CMAKE_INSTALL_BINDIR})
else()
  set(servicemgr_library_dir ${CMAKE_INSTALL_LIBDIR})
endif()

# Installs the separate debug information of <target> into <destination>, beside the
# installed file, when the build made one.
function(servicemgr_install_debug_info target destination)
  get_property(separated GLOBAL PROPERTY SERVICEMGR_DEBUG_INFO_TARGETS)
  if(target IN_LIST separated)
    install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${destination} COMPONENT debug)
  endif()
endfunction()

# ---- runtime and development ---------------------------------------------------------
# Installed, the headers are included as <servicemgr/service_api.h>, or by their bare
# names as in this tree.
target_include_directories(servicemgr PUBLIC
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${SERVICEMGR_INSTALL_INCLUDEDIR}>)
target_include_directories(servicemgr_module_sdk INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${SERVICEMGR_INSTALL_INCLUDEDIR}>)
# ELF modules get the run path $ORIGIN, so that libraries placed beside a module are found
# when the manager loads it. The option comes from a linker option file: "$ORIGIN" written
# in a link option is escaped differently by every CMake generator, and comes out wrong.
set(SERVICEMGR_MODULE_RUNPATH_FILE module_runpath.txt)
target_link_options(servicemgr_module_sdk INTERFACE
  "$<$<NOT:$<PLATFORM_ID:Windows,Darwin>>:LINKER:@$<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}/${SERVICEMGR_MODULE_RUNPATH_FILE}>$<INSTALL_INTERFACE:$<INSTALL_PREFIX>/${SERVICEMGR_INSTALL_CMAKEDIR}/${SERVICEMGR_MODULE_RUNPATH_FILE}>>")
add_library(servicemgr::servicemgr ALIAS servicemgr)

install(TARGETS servicemgr servicemgr_module_sdk
  EXPORT servicemgrTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
servicemgr_install_debug_info(servicemgr ${servicemgr_library_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/service/include/
  DESTINATION ${SERVICEMGR_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.h" PATTERN "*.inc")
install(FILES
  ${SERVICEMGR_GENERATED_INCLUDE_DIR}/service_version.h
  ${PROJECT_SOURCE_DIR}/sdk/include/service_module_sdk.h
  DESTINATION ${SERVICEMGR_INSTALL_INCLUDEDIR} COMPONENT development)

# The toolchain file for Windows cross builds, with the Wine runner it names for running
# the programs it builds.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
  DESTINATION ${SERVICEMGR_INSTALL_TOOLCHAINDIR} COMPONENT development)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh
  DESTINATION ${SERVICEMGR_INSTALL_TOOLCHAINDIR} COMPONENT development)

# The pkg-config file, for hosts built without CMake. Its prefix is found from its own
# place, so the package can be moved. On Linux its Libs name the host's tessel and vigilo,
# which the manager library imports, as the program's own dependencies (as the CMake
# package does): the host adds -L<folder> for its own (or installs the hostlibs component
# into the same prefix).
# On Windows the import library is named by its path: a host linked with -static (as the
# toolchain file links) finds no .dll.a through -l.
if(WIN32)
  set(SERVICEMGR_PC_LIBS
    "\${libdir}/${CMAKE_IMPORT_LIBRARY_PREFIX}servicemgr${CMAKE_IMPORT_LIBRARY_SUFFIX}")
else()
  set(SERVICEMGR_PC_LIBS
    "-L\${libdir} -lservicemgr -Wl,--push-state,--no-as-needed -ltessel -lvigilo -Wl,--pop-state")
endif()
file(RELATIVE_PATH SERVICEMGR_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/servicemgr.pc.in ${CMAKE_CURRENT_BINARY_DIR}/servicemgr.pc
  @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/servicemgr.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# ---- hostlibs: the stand-ins, as imported targets servicemgr::<name> ------------------
get_property(servicemgr_hostlibs GLOBAL PROPERTY SERVICEMGR_HOSTLIBS)
install(TARGETS ${servicemgr_hostlibs}
  EXPORT servicemgrHostLibTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT hostlibs
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT hostlibs
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT hostlibs)
set(SERVICEMGR_STAND_INS "")
foreach(hostlib IN LISTS servicemgr_hostlibs)
  servicemgr_install_debug_info(${hostlib} ${servicemgr_library_dir})
  get_target_property(name ${hostlib} EXPORT_NAME)
  list(APPEND SERVICEMGR_STAND_INS ${name})
endforeach()
install(EXPORT servicemgrHostLibTargets
  NAMESPACE servicemgr::
  DESTINATION ${SERVICEMGR_INSTALL_CMAKEDIR} COMPONENT hostlibs)

# ---- tools and examples ----------------------------------------------------------------
if(TARGET svcmgr-host)
  install(TARGETS svcmgr-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  servicemgr_install_debug_info(svcmgr-host ${CMAKE_INSTALL_BINDIR})
endif()
get_property(servicemgr_example_modules GLOBAL PROPERTY SERVICEMGR_EXAMPLE_MODULES)
foreach(module IN LISTS servicemgr_example_modules)
  install(TARGETS ${module}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}/examples COMPONENT examples
    LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR}/examples COMPONENT examples)
  servicemgr_install_debug_info(${module} ${CMAKE_INSTALL_BINDIR}/examples)
endforeach()

# ---- the package -----------------------------------------------------------------------
install(EXPORT servicemgrTargets
  NAMESPACE servicemgr::
  DESTINATION ${SERVICEMGR_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/servicemgrConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/servicemgrConfig.cmake
  INSTALL_DESTINATION ${SERVICEMGR_INSTALL_CMAKEDIR})
# The same major version is compatible: the binary interface of 1.x is fixed.
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/servicemgrConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/servicemgrConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/servicemgrConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/${SERVICEMGR_MODULE_RUNPATH_FILE}
  DESTINATION ${SERVICEMGR_INSTALL_CMAKEDIR} COMPONENT development)
