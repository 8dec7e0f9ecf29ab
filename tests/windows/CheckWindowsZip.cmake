# The ZIP package of the Windows build: bin/ is the deploy set as it stands, beside it the
# headers, the import library, the CMake package and README-windows.txt, in Windows's folder
# names (no Debian doc folders).
#   -DZIP=  -DDEPLOY_SET=  -DWORK_DIR=  -DPACKAGE=
cmake_policy(SET CMP0057 NEW)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${ZIP}")
endif()
file(GLOB top LIST_DIRECTORIES true ${WORK_DIR}/*)
list(LENGTH top count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "the ZIP should hold one top folder, not: ${top}")
endif()
file(GLOB_RECURSE files RELATIVE ${top} ${top}/*)

foreach(required
        README-windows.txt CHANGELOG.md
        bin/TRVOperationMessage.dll bin/Qt5Core.dll bin/Qt5Network.dll bin/libssl-3-x64.dll bin/libcrypto-3-x64.dll
        bin/libstdc++-6.dll bin/platforms/qwindows.dll bin/imageformats/qgif.dll bin/imageformats/qjpeg.dll
        bin/styles/qwindowsvistastyle.dll bin/qt.conf
        include/TRVOperationMessage/ITRVOperationMessageService.h include/TRVOperationMessage/TRVOperationMessageVersion.h
        lib/libTRVOperationMessage.dll.a lib/cmake/${PACKAGE}/${PACKAGE}Config.cmake)
    if(NOT required IN_LIST files)
        message(FATAL_ERROR "${required} is not in the ZIP; it holds:\n${files}")
    endif()
endforeach()
foreach(file IN LISTS files)
    if(file MATCHES "^share/")
        message(FATAL_ERROR "${file}: a Debian folder in the Windows ZIP")
    endif()
endforeach()

# bin/ holds the deploy set, no more and no less.
file(GLOB_RECURSE deployed RELATIVE ${DEPLOY_SET} ${DEPLOY_SET}/*)
set(in_bin)
foreach(file IN LISTS files)
    if(file MATCHES "^bin/(.*)$")
        list(APPEND in_bin ${CMAKE_MATCH_1})
    endif()
endforeach()
list(SORT deployed)
list(SORT in_bin)
if(NOT deployed STREQUAL in_bin)
    message(FATAL_ERROR "bin/ of the ZIP is not the deploy set:\n  ZIP: ${in_bin}\n  set: ${deployed}")
endif()
message(STATUS "${ZIP}: ${count} folder, bin/ = the deploy set of ${DEPLOY_SET}")
