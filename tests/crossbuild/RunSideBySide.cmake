# Both sets of Debian packages, the Qt 5 and the Qt 6 build's, installed with dpkg into one
# scratch root with a package database of its own (dpkg refuses a file that two packages
# hold), and a host built against each with find_package, run on one data location, then
# each showing a web message through its own build's web module.
#   BUILD_DIR, OTHER_BUILD_DIR   the two build trees (either order)
file(REMOVE_RECURSE ${WORK_DIR})
set(root ${WORK_DIR}/root)
file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates ${WORK_DIR}/bin)
file(TOUCH ${root}/var/lib/dpkg/status ${root}/var/lib/dpkg/available)
# The runtime packages run ldconfig when configured: here a stand-in, so that nothing on
# the machine itself changes.
file(WRITE ${WORK_DIR}/bin/ldconfig "#!/bin/sh\nexit 0\n")
file(CHMOD ${WORK_DIR}/bin/ldconfig PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

include(${CMAKE_CURRENT_LIST_DIR}/../support/ScriptChecks.cmake)

set(debs "")
foreach(tree ${BUILD_DIR} ${OTHER_BUILD_DIR})
    get_filename_component(name ${tree} NAME)
    run(out ${CPACK} --config ${tree}/CPackConfig.cmake -B ${WORK_DIR}/packages-${name})
    file(GLOB tree_debs ${WORK_DIR}/packages-${name}/*.deb)
    list(APPEND debs ${tree_debs})
endforeach()
list(LENGTH debs count)
if(NOT count EQUAL 6)
    message(FATAL_ERROR "expected six packages (runtime, web, -dev of each build), got: ${debs}")
endif()

# Qt itself is on the machine, not in the scratch database: its dependencies are waived.
run(out ${CMAKE_COMMAND} -E env PATH=${WORK_DIR}/bin:$ENV{PATH}
    ${DPKG} --root=${root} --force-not-root --force-depends --force-script-chrootless --log=/dev/null -i ${debs})
run(listed ${DPKG} --root=${root} --list)
foreach(package libtrvoperationmessage1 libtrvoperationmessage1-web libtrvoperationmessage-dev
        libtrvoperationmessage-qt6-1 libtrvoperationmessage-qt6-1-web libtrvoperationmessage-qt6-dev)
    expect("${listed}" "\nii  ${package} " "installed package")
endforeach()

# A host of each major on one machine: the same source, its own package and Qt.
foreach(major 5 6)
    if(major EQUAL 5)
        set(package TRVOperationMessage)
        set(library TRVOperationMessage)
    else()
        set(package TRVOperationMessageQt6)
        set(library TRVOperationMessage-qt6)
    endif()
    set(build ${WORK_DIR}/host-qt${major})
    run(out ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${build} -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${root}/usr
        -DCMAKE_BUILD_TYPE=Release -DTRV_PACKAGE=${package} -DTRV_QT_MAJOR=${major})
    file(STRINGS ${build}/CMakeCache.txt found_dir REGEX "^${package}_DIR:")
    expect("${found_dir}" "=${root}/usr/lib/cmake/${package}" "find_package(${package}) took the installed package")
    run(out ${CMAKE_COMMAND} --build ${build})

    run(libs ${LDD} ${build}/installed_host)
    expect("${libs}" "lib${library}[.]so[.]1 => ${root}/usr/lib/" "Qt ${major} host loads its library")
    expect("${libs}" "libQt${major}Core[.]so" "Qt ${major} host runs on Qt ${major}")
    file(WRITE ${build}/Config/OperationServerConfig.ini "[General]\nLogEnable=1\n")
    set(ENV{XDG_DATA_HOME} ${WORK_DIR}/data)
    run(out ${build}/installed_host --tracking)
    expect("${out}" "installed host: Qt ${major}[.]" "host output")
    expect("${out}" "installed host: custom control recognised ok" "host output")
    message(STATUS "Qt ${major} host:\n${out}")
    # Each library finds its own web module in the shared root.
    set(ENV{XDG_DATA_HOME} ${WORK_DIR}/data-web-qt${major})
    run(out ${build}/installed_host --web=shown)
    expect("${out}" "installed host: web message shown ok" "Qt ${major} host with its web module")
endforeach()
