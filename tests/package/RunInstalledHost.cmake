# Installs the built library into a scratch prefix, builds a host against it
# with find_package(PACKAGE), and runs that host.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
    endif()
    message(STATUS "${out}")
    set(last_output "${out}" PARENT_SCOPE)
endfunction()

# A cross build (TOOLCHAIN, WINDOWS_QT) builds the host the same way and runs it through
# EMULATOR, with the installed DLL beside it as a Windows host deploys it.
set(cross)
set(exe)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
if(TOOLCHAIN)
    set(cross -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DTRV_WINDOWS_QT=${WINDOWS_QT})
    set(exe .exe)
endif()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR} ${cross}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release -DTRV_PACKAGE=${PACKAGE} -DTRV_QT_MAJOR=${QT_MAJOR})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
if(TOOLCHAIN)
    file(GLOB dlls ${prefix}/bin/*.dll)
    if(NOT dlls)
        message(FATAL_ERROR "no DLL installed into ${prefix}/bin")
    endif()
    file(COPY ${dlls} DESTINATION ${WORK_DIR}/build)
endif()

# The host's own configuration beside its executable, and a data location of its own.
file(WRITE ${WORK_DIR}/build/Config/OperationServerConfig.ini "[General]\nLogEnable=1\n")
set(ENV{XDG_DATA_HOME} ${WORK_DIR}/data)
execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/build/installed_host${exe} --tracking RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "installed host failed (${rc}):\n${out}\n${err}")
endif()
string(REPLACE "." "[.]" version_re ${VERSION})
if(NOT out MATCHES "installed host: version ${version_re}\n")
    message(FATAL_ERROR "installed host did not load library version ${VERSION}")
endif()
if(NOT out MATCHES "installed host: Qt ${QT_MAJOR}[.]")
    message(FATAL_ERROR "installed host does not run on Qt ${QT_MAJOR}")
endif()
# The host asked for 1.0 (its default) and got this version.
if(NOT out MATCHES "installed host: package version ${version_re} for a request of 1[.]0\n")
    message(FATAL_ERROR "a request for 1.0 did not find version ${VERSION}:\n${out}")
endif()
# The web module lies in the library's installed folder, where the library finds it.
if(WITH_WEB)
    run(${WORK_DIR}/build/installed_host --web=shown)
endif()

# A major version the package is not must be refused.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK_DIR}/build-wrong -G ${GENERATOR} ${cross}
    -DCMAKE_PREFIX_PATH=${prefix} -DTRV_REQUIRED_VERSION=99.0 -DTRV_PACKAGE=${PACKAGE} -DTRV_QT_MAJOR=${QT_MAJOR}
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
    message(FATAL_ERROR "find_package accepted major version 99")
endif()
