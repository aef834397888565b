# Installs the build into a fresh prefix, builds the out-of-tree example projects against
# the installed package with the build's own toolchain, and has the installed svcmgr-host
# serve the out-of-tree module; the out-of-tree host obtains the same service.
#
# Variables: BUILD_DIR, SOURCE_DIR, WORK_DIR, GENERATOR, MAKE_PROGRAM, BUILD_TYPE, and
# either TOOLCHAIN_FILE (cross build; EMULATOR runs its programs) or the native compilers
# and flags C_COMPILER, CXX_COMPILER, CXX_FLAGS, EXE_LINKER_FLAGS, SHARED_LINKER_FLAGS,
# MODULE_LINKER_FLAGS.
foreach(required BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR BUILD_TYPE)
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
set(prefix ${WORK_DIR}/prefix)
run("installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${BUILD_TYPE})

set(configure_args -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -Dservicemgr_DIR=${prefix}/lib/cmake/servicemgr)
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(TOOLCHAIN_FILE)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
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
set(exe "")
if(TOOLCHAIN_FILE)
  set(exe ".exe")
endif()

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

# A Windows host finds the DLLs it links beside itself.
if(TOOLCHAIN_FILE)
  file(GLOB dlls ${prefix}/bin/*.dll)
  file(COPY ${dlls} DESTINATION ${WORK_DIR}/host)
endif()
execute_process(
  COMMAND ${runner} host/subtitles_host${exe} module 160507C3-61BC-4B0E-9701-C99C7F311F9E
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
if(NOT code EQUAL 0 OR NOT out MATCHES "service \"subtitles\", session made")
  message("---- standard output\n${out}\n---- standard error\n${err}")
  message(FATAL_ERROR "the out-of-tree host did not obtain the service (${code})")
endif()
message(STATUS "installed package, out-of-tree module and host: fine")
