# Debian packages of the library, made by CPack from the install() rules:
#
#   libtrvoperationmessage<major>      component "runtime": the shared library
#                                      (its images, style sheet and English catalogue
#                                      are compiled in);
#                                      recommends the web package
#   libtrvoperationmessage<major>-web  component "web": the web module and, through
#                                      its dependencies, QtWebEngine
#   libtrvoperationmessage-dev         component "development": the headers of include/,
#                                      the link name, the CMake package files and trv-policy,
#                                      the tool for policy authors
#
# The web module has a package of its own because a package's dependencies cover every
# file in it: with the module inside, the runtime package would depend on QtWebEngine
# again. Recommended, it comes with a default installation; a host that wants no web
# messages installs the library without it, and web messages wait.
#
# The Qt 6 build makes libtrvoperationmessage-qt6-<major>, libtrvoperationmessage-qt6-<major>-web
# and libtrvoperationmessage-qt6-dev
# (Debian's rule for a library name ending in a digit): no file of them is also in
# the Qt 5 packages, so both pairs install on one machine.
#
# scripts/package.sh configures a tree with CMAKE_INSTALL_PREFIX=/usr (so the library
# lands in the multiarch folder), builds it and runs cpack; any build tree can also be
# packaged with `cpack --config <build>/CPackConfig.cmake`.

string(TOLOWER ${TRV_LIBRARY_NAME} TRV_DEB_BASE_NAME)
if(TRV_NAME_SUFFIX)
    set(TRV_DEB_RUNTIME_NAME lib${TRV_DEB_BASE_NAME}-${PROJECT_VERSION_MAJOR})
else()
    set(TRV_DEB_RUNTIME_NAME lib${TRV_DEB_BASE_NAME}${PROJECT_VERSION_MAJOR})
endif()
set(TRV_DEB_DEV_NAME lib${TRV_DEB_BASE_NAME}-dev)
set(TRV_DEB_WEB_NAME ${TRV_DEB_RUNTIME_NAME}-web)

if(WIN32)
    # Windows has no doc folders per package: the record of changes and what the ZIP holds
    # stand at the top of the installation.
    install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION . COMPONENT runtime)
    set(TRV_WINDOWS_QT_VERSION ${${TRV_QT}_VERSION})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/README-windows.txt.in ${PROJECT_BINARY_DIR}/README-windows.txt @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/README-windows.txt DESTINATION . COMPONENT runtime)
    # The set scripts/windows.sh deploy assembles (Qt, OpenSSL, the MinGW runtime, plugins):
    # the ZIP carries it beside the DLL, so that bin/ is what a host ships.
    set(TRV_WINDOWS_DEPLOY_DIR "" CACHE PATH "The deploy set installed beside the DLL (scripts/windows.sh deploy)")
    if(TRV_WINDOWS_DEPLOY_DIR)
        # A component of its own: the set is made from this tree's installed library, after it.
        install(DIRECTORY ${TRV_WINDOWS_DEPLOY_DIR}/ DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT deployset
            PATTERN TRVOperationMessage.dll EXCLUDE)
    endif()
else()
    # Each package carries this version's record of changes.
    install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TRV_DEB_RUNTIME_NAME} COMPONENT runtime)
    install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TRV_DEB_DEV_NAME} COMPONENT development)
    if(TRV_WITH_WEBENGINE)
        install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TRV_DEB_WEB_NAME} COMPONENT web)
    endif()
endif()

set(CPACK_PACKAGE_NAME ${TRV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TRVOperationMessage developers")
set(CPACK_PACKAGE_CONTACT "TRVOperationMessage developers <developers@trvoperationmessage.invalid>")
# Each package's description below starts with its own summary line; CPack would put
# a project-wide summary in front of both unless the summary is left at its default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

# Only the library's components: whatever else the tree installs (demo, tests)
# never ends up in a package. Debian packages where dpkg exists; elsewhere (Windows,
# other systems) plain archives of the same components.
find_program(TRV_DPKG_PROGRAM dpkg)
if(UNIX AND NOT APPLE AND TRV_DPKG_PROGRAM)
    set(CPACK_GENERATOR DEB)
elseif(WIN32)
    # One ZIP of everything a host developer needs: bin/ to ship, include/ and lib/ to build.
    set(CPACK_GENERATOR ZIP)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
    set(CPACK_PACKAGING_INSTALL_PREFIX "")
    set(CPACK_PACKAGE_FILE_NAME ${TRV_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
else()
    set(CPACK_GENERATOR ZIP)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(WIN32 AND TRV_WINDOWS_DEPLOY_DIR)
    list(APPEND CPACK_COMPONENTS_ALL deployset)
endif()
if(TRV_WITH_WEBENGINE)
    list(APPEND CPACK_COMPONENTS_ALL web)
endif()
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_WEB_DEPENDS runtime)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# Runtime: dependencies come from dpkg-shlibdeps on the library itself; the shlibs
# file lets packages built against it depend on this one in turn, and ldconfig
# runs on install and removal.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TRV_DEB_RUNTIME_NAME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"in-product operation messages and precise push for Qt ${TRV_QT_MAJOR} Widgets hosts
TRVOperationMessage is loaded by a Qt Widgets desktop application. It watches
the user's operations on the host's widgets, shows the message policies due for
an operation as image, animated GIF or web-page popups, sends read receipts and
shows precise-push bubbles beside a host widget.

This package contains the shared library. Web-page messages need the web
module of ${TRV_DEB_WEB_NAME}; without it they wait, and the other messages and
the push bubbles work as usual.")
if(TRV_WITH_WEBENGINE)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS ${TRV_DEB_WEB_NAME})
endif()

# Web: the module, which the library loads from its installed folder the first time a
# web message is due; QtWebEngine comes in through dpkg-shlibdeps on the module, and the
# runtime package of exactly this version (the library accepts no module of another).
set(CPACK_DEBIAN_WEB_PACKAGE_NAME ${TRV_DEB_WEB_NAME})
set(CPACK_DEBIAN_WEB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_WEB_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_WEB_DESCRIPTION
"web-page messages of TRVOperationMessage for Qt ${TRV_QT_MAJOR}
TRVOperationMessage is loaded by a Qt Widgets desktop application to show
in-product operation messages and precise-push bubbles.

This package contains the web module, which shows web-page messages with
QtWebEngine. The library loads it only when such a message is due, so hosts
that never show one do not load QtWebEngine.")

# Development: the exact runtime package of the same version (added by CPack from
# the component dependency), plus the Qt development files that the CMake package
# file looks up with find_dependency().
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${TRV_DEB_DEV_NAME})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
if(TRV_QT_MAJOR STREQUAL "6")
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "qt6-base-dev (>= ${TRV_QT_MINIMUM})")
else()
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "qtbase5-dev (>= ${TRV_QT_MINIMUM})")
endif()
# trv-policy's own libraries (Qt Widgets), found by dpkg-shlibdeps.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"development files of TRVOperationMessage for Qt ${TRV_QT_MAJOR}
TRVOperationMessage is loaded by a Qt Widgets desktop application to show
in-product operation messages and precise-push bubbles.

This package contains the headers a host compiles against and the CMake
package: find_package(${TRV_PACKAGE_NAME}), then link
${TRV_PACKAGE_NAME}::TRVOperationMessage; and ${TRV_POLICY_TOOL_NAME}, which prints the
library's own verdict on message policies for their authors.")

include(CPack)
