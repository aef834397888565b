# The installed package, used from outside:
#
# 1. Each install component alone lays out exactly its own files, so a real host can
#    leave out the stand-ins, the tool and the examples.
# 2. Everything installed into a fresh prefix: the out-of-tree module and host of
#    examples/ are configured against it through CMAKE_PREFIX_PATH alone (a cross build
#    with the toolchain file the package installs), built, and run: the installed
#    svcmgr-host serves the out-of-tree module, and the out-of-tree host obtains the same
#    service, on Windows after its one copy step (servicemgr_copy_runtime_dlls) and with
#    no file copied by hand. On POSIX the host records the library's versioned soname.
#
# Variables: BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR, MAKE_PROGRAM, BUILD_TYPE,
# VERSION_MAJOR, and either CROSS=ON (EMULATOR runs the programs) or READELF with the
# native compilers and flags C_COMPILER, CXX_COMPILER, CXX_FLAGS, EXE_LINKER_FLAGS,
# SHARED_LINKER_FLAGS, MODULE_LINKER_FLAGS.
cmake_minimum_required(VERSION 3.25)
foreach(required BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR BUILD_TYPE VERSION_MAJOR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "packaging_test.cmake needs ${required}")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT 300)
  if(NOT code EQUAL 0)
    message("---- standard output\n${out}\n---- standard error\n${err}")
    message(FATAL_ERROR "${what} failed (${code})")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})

# ---- 1. The components -------------------------------------------------------------------
# Every file a component installs must match one of its patterns, and every pattern must
# match a file (the debug component is empty in a Debug build).
set(major ${VERSION_MAJOR})
set(stand_ins "(tessel|vigilo|KV_log|kvCUDA)")
if(CROSS)
  set(runtime_files "bin/servicemgr[.]dll")
  set(link_files "lib/libservicemgr[.]dll[.]a")
  set(stand_in_files "bin/${stand_ins}[.]dll" "lib/lib${stand_ins}[.]dll[.]a")
  set(exe ".exe")
  set(module_suffix "dll")
else()
  set(runtime_files "lib/libservicemgr[.]so[.]${major}" "lib/libservicemgr[.]so[.]${major}[.][0-9]+[.][0-9]+")
  set(link_files "lib/libservicemgr[.]so")
  set(stand_in_files "lib/lib${stand_ins}[.]so")
  set(exe "")
  set(module_suffix "so")
endif()
set(package_dir "lib/cmake/servicemgr")
set(component_files_runtime ${runtime_files})
set(component_files_development
  "include/servicemgr/(service_(api|guids|status|version|module_sdk)[.]h|service_module_table[.]inc)"
  ${link_files}
  "${package_dir}/(servicemgr(Config|ConfigVersion|Targets|Targets-[a-z]+)[.]cmake|module_runpath[.]txt)"
  "share/servicemgr/toolchain/(mingw-w64-x86_64[.]cmake|wine-run[.]sh|wine-prefix[.]sh)")
set(component_files_tools "bin/svcmgr-host${exe}")
set(component_files_examples "bin/examples/svc(playback|decoder|gpu)[.]${module_suffix}")
set(component_files_hostlibs ${stand_in_files}
  "${package_dir}/servicemgrHostLibTargets(-[a-z]+)?[.]cmake")
set(component_files_debug "(bin|lib)/.*[.]debug")

# Whether one of `files` matches one of `patterns` (whole names), in `out`.
function(any_match out files patterns)
  foreach(file IN LISTS files)
    foreach(pattern IN LISTS patterns)
      if(file MATCHES "^${pattern}$")
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

foreach(component runtime development tools examples hostlibs debug)
  set(prefix ${WORK_DIR}/components/${component})
  run("installing the component ${component}" ${CMAKE_COMMAND} --install ${BUILD_DIR}
    --prefix ${prefix} --config ${BUILD_TYPE} --component ${component})
  file(GLOB_RECURSE installed RELATIVE ${prefix} LIST_DIRECTORIES false ${prefix}/*)
  set(patterns ${component_files_${component}})
  foreach(file IN LISTS installed)
    any_match(known "${file}" "${patterns}")
    if(NOT known)
      message(FATAL_ERROR "the component ${component} installs ${file}, which is not its own")
    endif()
  endforeach()
  if(component STREQUAL "debug" AND BUILD_TYPE STREQUAL "Debug")
    continue()  # the debug information stays inside the binaries
  endif()
  foreach(pattern IN LISTS patterns)
    any_match(found "${installed}" "${pattern}")
    if(NOT found)
      message(FATAL_ERROR "the component ${component} installs nothing like ${pattern}; "
        "it installs: ${installed}")
    endif()
  endforeach()
endforeach()

# ---- 2. Everything, used from outside ------------------------------------------------------
set(prefix ${WORK_DIR}/prefix)
run("installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${BUILD_TYPE})

set(configure_args -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DCMAKE_PREFIX_PATH=${prefix})
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(CROSS)
  list(APPEND configure_args
    -DCMAKE_TOOLCHAIN_FILE=${prefix}/share/servicemgr/toolchain/mingw-w64-x86_64.cmake)
else()
  list(APPEND configure_args -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}"
    "-DCMAKE_MODULE_LINKER_FLAGS=${MODULE_LINKER_FLAGS}")
endif()
foreach(project module host)
  run("configuring out_of_tree_${project}" ${CMAKE_COMMAND}
    -S ${SOURCE_DIR}/examples/out_of_tree_${project} -B ${WORK_DIR}/${project} ${configure_args})
  run("building out_of_tree_${project}" ${CMAKE_COMMAND} --build ${WORK_DIR}/${project})
endforeach()

# Programs run from WORK_DIR with relative paths, which mean the same natively and under
# Wine. The emulator finds its prefix through the build tree.
set(runner ${CMAKE_COMMAND} -E env SERVICEMGR_BUILD_DIR=${BUILD_DIR} TESSEL_LOG_FILE=none
  ${EMULATOR})

execute_process(
  COMMAND ${runner} prefix/bin/svcmgr-host${exe} --modules module --get SubtitlesServiceGuid
          --sessions 2
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
if(NOT code EQUAL 0 OR NOT out MATCHES "GetNick[(][)] -> \"subtitles\""
   OR NOT out MATCHES "x2 -> 2 sessions")
  message("---- standard output\n${out}\n---- standard error\n${err}")
  message(FATAL_ERROR "the installed svcmgr-host did not serve the out-of-tree module (${code})")
endif()

execute_process(
  COMMAND ${runner} host/subtitles_host${exe} module 160507C3-61BC-4B0E-9701-C99C7F311F9E
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
if(NOT code EQUAL 0 OR NOT out MATCHES "service \"subtitles\", session made")
  message("---- standard output\n${out}\n---- standard error\n${err}")
  message(FATAL_ERROR "the out-of-tree host did not obtain the service (${code})")
endif()

if(NOT CROSS)
  run("reading the host's dynamic section" ${READELF} -d ${WORK_DIR}/host/subtitles_host)
  if(NOT run_output MATCHES "NEEDED[^\n]*\\[libservicemgr[.]so[.]${major}\\]")
    message(FATAL_ERROR "the host does not name the versioned soname "
      "libservicemgr.so.${major}:\n${run_output}")
  endif()
endif()
message(STATUS "components, installed package, out-of-tree module and host: fine")
