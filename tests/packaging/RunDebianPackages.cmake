# Makes the Debian packages from the build tree, checks their control fields and
# contents, unpacks them into a scratch root, builds a host against the unpacked
# -dev package with find_package(TRVOperationMessage 1.0 REQUIRED) (TRVOperationMessageQt6
# for the Qt 6 build), runs it against the unpacked library, and shows that another major
# version is refused. With the web package: the runtime package depends on no QtWebEngine
# and recommends the web package, which holds the module; the host's web message waits with
# the runtime package alone and shows once the web package is unpacked beside it.
# LIBRARY, PACKAGE, INCLUDE_SUBDIR, QT_MAJOR, WEB_MODULE and WEB_FOLDER name the build's files.
file(REMOVE_RECURSE ${WORK_DIR})
set(root ${WORK_DIR}/root)
file(MAKE_DIRECTORY ${root})

include(${CMAKE_CURRENT_LIST_DIR}/../support/ScriptChecks.cmake)

run(out ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/packages)
file(GLOB debs ${WORK_DIR}/packages/*.deb)
list(LENGTH debs count)
set(expected_count 2)
if(WEB_PACKAGE)
    set(expected_count 3)
endif()
if(NOT count EQUAL expected_count)
    message(FATAL_ERROR "expected ${expected_count} packages, got: ${debs}")
endif()
set(runtime_deb ${WORK_DIR}/packages/${RUNTIME_PACKAGE}_${VERSION}_)
set(dev_deb ${WORK_DIR}/packages/${DEV_PACKAGE}_${VERSION}_)
file(GLOB runtime_deb ${runtime_deb}*.deb)
file(GLOB dev_deb ${dev_deb}*.deb)
if(NOT runtime_deb OR NOT dev_deb)
    message(FATAL_ERROR "package names: expected ${RUNTIME_PACKAGE} and ${DEV_PACKAGE} ${VERSION}, got: ${debs}")
endif()

# Control fields: the runtime dependencies are those dpkg-shlibdeps found in the
# library (Qt's and the C++ runtime's packages); the -dev package needs exactly this
# version of the runtime package.
string(REPLACE "." "[.]" version_re ${VERSION})
run(fields ${DPKG_DEB} --field ${runtime_deb} Package Version Depends)
expect("${fields}" "Package: ${RUNTIME_PACKAGE}\n" "runtime package name")
expect("${fields}" "Version: ${version_re}\n" "runtime package version")
if(QT_MAJOR STREQUAL "6")
    set(qt_runtime libqt6core6 libqt6widgets6 libqt6network6)
    set(qt_dev qt6-base-dev)
    set(qt_webengine libqt6webenginewidgets6)
else()
    set(qt_runtime libqt5core5a libqt5widgets5 libqt5network5)
    set(qt_dev qtbase5-dev)
    set(qt_webengine libqt5webenginewidgets5)
endif()
foreach(dep ${qt_runtime} libstdc[+][+]6 libc6)
    expect("${fields}" "Depends:.*[ ,]${dep} [(]>= [0-9]" "runtime dependency found by dpkg-shlibdeps")
endforeach()
expect_not("${fields}" "webengine" "runtime package depends on QtWebEngine")
if(WEB_PACKAGE)
    set(web_deb ${WORK_DIR}/packages/${WEB_PACKAGE}_${VERSION}_)
    file(GLOB web_deb ${web_deb}*.deb)
    if(NOT web_deb)
        message(FATAL_ERROR "package names: expected ${WEB_PACKAGE} ${VERSION}, got: ${debs}")
    endif()
    run(fields ${DPKG_DEB} --field ${runtime_deb} Package Recommends)
    expect("${fields}" "Recommends: ${WEB_PACKAGE}\n" "runtime package recommends the web package")
    run(fields ${DPKG_DEB} --field ${web_deb} Package Version Depends)
    expect("${fields}" "Package: ${WEB_PACKAGE}\n" "web package name")
    expect("${fields}" "Depends:.*[ ,]${qt_webengine} [(]>= [0-9]" "web package depends on QtWebEngine")
    expect("${fields}" "Depends:.*${RUNTIME_PACKAGE} [(]= ${version_re}[)]" "web package depends on its runtime package")
    run(web_files ${DPKG_DEB} --contents ${web_deb})
    expect("${web_files}" "/usr/lib/([^ ]*/)?${WEB_FOLDER}/${WEB_MODULE}[.]so\n" "web module")
    expect_not("${web_files}" "lib${LIBRARY}[.]so|/usr/include/" "web package holds the library")
endif()
run(fields ${DPKG_DEB} --field ${dev_deb} Package Version Depends)
expect("${fields}" "Package: ${DEV_PACKAGE}\n" "-dev package name")
expect("${fields}" "Depends:.*${RUNTIME_PACKAGE} [(]= ${version_re}[)]" "-dev package depends on its runtime package")
expect("${fields}" "Depends:.*${qt_dev}" "-dev package depends on Qt's development files")

# The runtime package's shlibs file lets hosts packaged against it depend on it.
run(out ${DPKG_DEB} --control ${runtime_deb} ${WORK_DIR}/control)
file(READ ${WORK_DIR}/control/shlibs shlibs)
expect("${shlibs}" "^lib${LIBRARY} ${VERSION_MAJOR} ${RUNTIME_PACKAGE} [(]>= ${version_re}[)]" "shlibs")

# Contents: the library with its soname link in the runtime package; headers, the
# link name and the CMake files in the -dev package, and nothing of the one in the other.
run(runtime_files ${DPKG_DEB} --contents ${runtime_deb})
run(dev_files ${DPKG_DEB} --contents ${dev_deb})
expect("${runtime_files}" "/usr/lib/[^ ]*lib${LIBRARY}[.]so[.]${version_re}\n" "runtime library")
expect("${runtime_files}" "/usr/lib/[^ ]*lib${LIBRARY}[.]so[.]${VERSION_MAJOR} -> " "runtime soname link")
expect_not("${runtime_files}" "/usr/include/|/cmake/|lib${LIBRARY}[.]so -> " "runtime package holds development files")
expect_not("${runtime_files}" "TRVOperationMessageWeb" "runtime package holds the web module")
foreach(header IMRVCustomControl ITRVOperationMessageControl ITRVOperationMessageService ITRVUserActionCurWid
        TRVHostEvents TRVOperationMessage TRVOperationMessageGlobal TRVOperationMessageVersion)
    expect("${dev_files}" "/usr/include/${INCLUDE_SUBDIR}/${header}[.]h\n" "-dev header")
endforeach()
expect("${dev_files}" "/cmake/${PACKAGE}/${PACKAGE}ConfigVersion[.]cmake\n" "-dev version file")
expect("${dev_files}" "lib${LIBRARY}[.]so -> lib${LIBRARY}[.]so[.]${VERSION_MAJOR}\n" "-dev link name")
expect_not("${dev_files}" "lib${LIBRARY}[.]so[.]${version_re}\n" "-dev package holds the library")
expect("${dev_files}" "/usr/bin/${POLICY_TOOL}\n" "-dev package holds the authors' tool")
expect_not("${runtime_files}" "/usr/bin/" "runtime package holds a program")

# Unpack the library's packages (no dpkg database, no maintainer scripts) and build the host against them.
run(out ${DPKG_DEB} -x ${runtime_deb} ${root})
run(out ${DPKG_DEB} -x ${dev_deb} ${root})
run(out ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${root}/usr -DCMAKE_BUILD_TYPE=Release -DTRV_REQUIRED_VERSION=1.0
    -DTRV_PACKAGE=${PACKAGE} -DTRV_QT_MAJOR=${QT_MAJOR})
file(STRINGS ${WORK_DIR}/build/CMakeCache.txt found_dir REGEX "^${PACKAGE}_DIR:")
expect("${found_dir}" "=${root}/usr/lib/" "find_package took the unpacked package")
run(out ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

set(host ${WORK_DIR}/build/installed_host)
run(libs ${LDD} ${host})
expect("${libs}" "lib${LIBRARY}[.]so[.]${VERSION_MAJOR} => ${root}/usr/lib/" "host loads the unpacked library")
run(out ${host})
expect("${out}" "installed host: meta-casts ok" "host output")
expect("${out}" "installed host: Qt ${QT_MAJOR}[.]" "host built with the package's Qt")
expect("${out}" "installed host: version ${version_re}\n" "version of the unpacked library")
expect("${out}" "installed host: control entry ok" "host output")
expect("${out}" "installed host: package version ${version_re} for a request of 1[.]0" "a request for 1.0 gets this version")
message(STATUS "${out}")
file(GLOB_RECURSE unpacked_library ${root}/usr/lib/lib${LIBRARY}.so.${VERSION})
if(NOT unpacked_library)
    message(FATAL_ERROR "no lib${LIBRARY}.so.${VERSION} below ${root}/usr/lib")
endif()
run(libs ${LDD} ${unpacked_library})
expect("${libs}" "libQt${QT_MAJOR}Widgets" "ldd of the unpacked library")
expect_not("${libs}" "WebEngine" "the unpacked library loads QtWebEngine")

# The web message waits without the web package, and shows with it.
set(ENV{XDG_DATA_HOME} ${WORK_DIR}/data-held)
run(out ${host} --web=held)
expect("${out}" "installed host: web message held ok" "host without the web package")
expect("${out}" "installed host: image message shown ok" "host without the web package")
message(STATUS "${out}")
if(WEB_PACKAGE)
    run(out ${DPKG_DEB} -x ${web_deb} ${root})
    set(ENV{XDG_DATA_HOME} ${WORK_DIR}/data-shown)
    run(out ${host} --web=shown)
    expect("${out}" "installed host: web message shown ok" "host with the web package")
    message(STATUS "${out}")
endif()

# The unpacked tool finds the unpacked library from its installed folder, headless.
file(WRITE ${WORK_DIR}/policy.json "{\"id\":\"p\",\"matchCount\":0,\"from\":0,\"end\":9999999999999,\"createdAt\":1,
\"fncodeList\":{\"describe\":\"%-TRVOptionDialog-QPushButton-OK\",\"fncode\":\"F\"},
\"window\":{\"pushType\":\"login_user\",\"border\":false},\"image\":\"https://cdn.example.com/tip.png\"}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
    ${root}/usr/bin/${POLICY_TOOL} check ${WORK_DIR}/policy.json
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the unpacked trv-policy failed (${rc}):\n${out}\n${err}")
endif()
expect("${out}" "ready: The next matching operation shows it" "the unpacked trv-policy's verdict")

# SameMajorVersion: any other major version is refused, for the version's reason.
foreach(wrong 2.0 0.9)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK_DIR}/build-${wrong} -G ${GENERATOR}
        -DCMAKE_PREFIX_PATH=${root}/usr -DTRV_REQUIRED_VERSION=${wrong} -DTRV_PACKAGE=${PACKAGE} -DTRV_QT_MAJOR=${QT_MAJOR}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(rc EQUAL 0)
        message(FATAL_ERROR "find_package accepted version ${wrong} of package version ${VERSION}")
    endif()
    expect("${err}" "compatible with requested version \"${wrong}\"" "refusal of version ${wrong}")
endforeach()
