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
# 3. The split a real host uses: runtime + development alone in a prefix, and the host's
#    own tessel and vigilo (built from the stand-ins' sources) in a folder of their own.
#    The module builds, the host builds with SERVICEMGR_HOST_LIBRARY_DIR and runs; a host
#    built with pkg-config alone does the same. On Linux a host without its libraries is
#    refused at configure time with a message that names them and the setting.
# 4. The package refuses a build for another platform, and a missing or unknown
#    component, at find_package, saying why.
#
# Variables: BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR, MAKE_PROGRAM, BUILD_TYPE,
# VERSION_MAJOR, PKG_CONFIG, CXX_COMPILER, CXX_FLAGS, EXE_LINKER_FLAGS (the build's
# compiler and flags, for the host built with pkg-config), and either CROSS=ON (EMULATOR
# runs the programs) or READELF with C_COMPILER, SHARED_LINKER_FLAGS, MODULE_LINKER_FLAGS.
cmake_minimum_required(VERSION 3.25)
foreach(required BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR BUILD_TYPE VERSION_MAJOR PKG_CONFIG
                 CXX_COMPILER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "packaging_test.cmake needs ${required}")
  endif()
endforeach()

if(NOT EXISTS "${PKG_CONFIG}")
  message(FATAL_ERROR "pkg-config not found (${PKG_CONFIG}): cmake/install-deps.sh test installs it")
endif()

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
  "lib/pkgconfig/servicemgr[.]pc"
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

# The arguments of every build outside: this build's platform and compilers.
set(platform_args -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
if(MAKE_PROGRAM)
  list(APPEND platform_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(CROSS)
  list(APPEND platform_args
    -DCMAKE_TOOLCHAIN_FILE=${prefix}/share/servicemgr/toolchain/mingw-w64-x86_64.cmake)
else()
  list(APPEND platform_args -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}"
    "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}"
    "-DCMAKE_MODULE_LINKER_FLAGS=${MODULE_LINKER_FLAGS}")
endif()
set(configure_args ${platform_args} -DCMAKE_PREFIX_PATH=${prefix})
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
# ---- 3. The split: runtime + development, and the host's own libraries --------------------
set(split ${WORK_DIR}/split)
foreach(component runtime development)
  run("installing the component ${component} for the split" ${CMAKE_COMMAND} --install
    ${BUILD_DIR} --prefix ${split} --config ${BUILD_TYPE} --component ${component})
endforeach()
set(own_libs ${WORK_DIR}/own_libs)
run("configuring the host's own libraries" ${CMAKE_COMMAND}
  -S ${SOURCE_DIR}/tests/packaging/host_libraries -B ${own_libs} ${platform_args}
  -DSERVICEMGR_SOURCE_DIR=${SOURCE_DIR})
run("building the host's own libraries" ${CMAKE_COMMAND} --build ${own_libs})

set(split_args ${platform_args} -DCMAKE_PREFIX_PATH=${split})
run("configuring out_of_tree_module against the split" ${CMAKE_COMMAND}
  -S ${SOURCE_DIR}/examples/out_of_tree_module -B ${WORK_DIR}/split_module ${split_args})
run("building out_of_tree_module against the split" ${CMAKE_COMMAND}
  --build ${WORK_DIR}/split_module)
run("configuring out_of_tree_host against the split" ${CMAKE_COMMAND}
  -S ${SOURCE_DIR}/examples/out_of_tree_host -B ${WORK_DIR}/split_host ${split_args}
  -DSERVICEMGR_HOST_LIBRARY_DIR=${own_libs})
run("building out_of_tree_host against the split" ${CMAKE_COMMAND} --build ${WORK_DIR}/split_host)

# A host built with pkg-config alone: the flags of the split's servicemgr.pc, the host's
# own libraries by their folder, and on Windows the DLLs beside the program.
set(pc_host ${WORK_DIR}/pc_host)
file(MAKE_DIRECTORY ${pc_host})
run("pkg-config --cflags --libs servicemgr" ${CMAKE_COMMAND} -E env
  PKG_CONFIG_PATH=${split}/lib/pkgconfig PKG_CONFIG_LIBDIR=${split}/lib/pkgconfig
  ${PKG_CONFIG} --cflags --libs servicemgr)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${EXE_LINKER_FLAGS}")
if(CROSS)
  file(COPY ${split}/bin/servicemgr.dll ${own_libs}/tessel.dll ${own_libs}/vigilo.dll
    DESTINATION ${pc_host})
else()
  list(APPEND cxx_flags -Wl,-rpath,${own_libs}:${split}/lib)
endif()
run("building a host with pkg-config" ${CXX_COMPILER} -std=c++17 ${cxx_flags}
  ${SOURCE_DIR}/examples/out_of_tree_host/host.cpp ${pc_flags} -L${own_libs}
  -o ${pc_host}/subtitles_host${exe})

foreach(host split_host pc_host)
  execute_process(
    COMMAND ${runner} ${host}/subtitles_host${exe} split_module
            160507C3-61BC-4B0E-9701-C99C7F311F9E
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
  if(NOT code EQUAL 0 OR NOT out MATCHES "service \"subtitles\", session made")
    message("---- standard output\n${out}\n---- standard error\n${err}")
    message(FATAL_ERROR "${host}, built against runtime + development and the host's own "
      "libraries, did not obtain the service (${code})")
  endif()
endforeach()

# Configures `source` into `binary` with `args`, expecting failure with every one of the
# `texts` (regular expressions) in its messages.
function(expect_refusal what source binary)
  cmake_parse_arguments(arg "" "" "ARGS;TEXTS" ${ARGN})
  file(REMOVE_RECURSE ${binary})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${binary} ${arg_ARGS}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
  string(REGEX REPLACE "[ \n]+" " " messages "${out} ${err}")
  if(code EQUAL 0)
    message(FATAL_ERROR "${what}: configuring succeeded, it must be refused:\n${out}\n${err}")
  endif()
  foreach(text IN LISTS arg_TEXTS)
    if(NOT messages MATCHES "${text}")
      message(FATAL_ERROR "${what}: the refusal does not say \"${text}\":\n${out}\n${err}")
    endif()
  endforeach()
endfunction()

if(NOT CROSS)
  # On Linux the manager library cannot be linked without the host's libraries.
  expect_refusal("a host against the split without its libraries"
    ${SOURCE_DIR}/examples/out_of_tree_host ${WORK_DIR}/refused_host ARGS ${split_args}
    TEXTS "servicemgr::servicemgr, linked by subtitles_host," "tessel and vigilo"
          "SERVICEMGR_HOST_LIBRARY_DIR" "component hostlibs")
  expect_refusal("a host whose library folder lacks them"
    ${SOURCE_DIR}/examples/out_of_tree_host ${WORK_DIR}/refused_host ARGS ${split_args}
    -DSERVICEMGR_HOST_LIBRARY_DIR=${WORK_DIR}/split_module
    TEXTS "SERVICEMGR_HOST_LIBRARY_DIR is \"[^\"]*split_module\", which holds no libtessel[.]so")
endif()

# ---- 4. Refusals at find_package ------------------------------------------------------------
set(probe ${WORK_DIR}/probe)
file(WRITE ${probe}/CMakeLists.txt "cmake_minimum_required(VERSION 3.16)
project(probe LANGUAGES NONE)
find_package(servicemgr 1 CONFIG REQUIRED COMPONENTS \${PROBE_COMPONENTS})
")
if(CROSS)
  set(this_platform Windows)
  set(other_platform Linux)
  set(other_platform_args "")   # a native build: no toolchain file
else()
  set(this_platform Linux)
  set(other_platform Windows)
  set(other_platform_args -DCMAKE_SYSTEM_NAME=Windows)
endif()
expect_refusal("the ${this_platform} package found by a ${other_platform} build"
  ${probe} ${WORK_DIR}/probe_platform
  ARGS -G ${GENERATOR} ${other_platform_args} -DCMAKE_PREFIX_PATH=${prefix}
  TEXTS "is built for ${this_platform}" "this project builds for ${other_platform}")
expect_refusal("the hostlibs component asked of the split" ${probe} ${WORK_DIR}/probe_component
  ARGS ${split_args} -DPROBE_COMPONENTS=hostlibs
  TEXTS "installed without its component hostlibs")
expect_refusal("an unknown component" ${probe} ${WORK_DIR}/probe_component
  ARGS ${configure_args} -DPROBE_COMPONENTS=gui
  TEXTS "servicemgr has no component \"gui\"")

message(STATUS "components, installed package, split package, pkg-config, refusals: fine")
