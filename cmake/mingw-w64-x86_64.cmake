# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (posix thread model) against a
# Qt built for that target (scripts/windows.sh prepares one). The Qt prefix comes from
# TRV_WINDOWS_QT, as a cache variable or from the environment.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TRV_MINGW_TRIPLE}-windres)

if(NOT TRV_WINDOWS_QT AND DEFINED ENV{TRV_WINDOWS_QT})
    set(TRV_WINDOWS_QT "$ENV{TRV_WINDOWS_QT}")
endif()
set(TRV_WINDOWS_QT "${TRV_WINDOWS_QT}" CACHE PATH "Qt built for Windows (its install prefix)")
# try_compile projects inherit the toolchain file but not the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TRV_WINDOWS_QT)

# OpenSSL for the same target; scripts/windows.sh keeps it beside its Qt.
if(NOT TRV_WINDOWS_OPENSSL AND DEFINED ENV{TRV_WINDOWS_OPENSSL})
    set(TRV_WINDOWS_OPENSSL "$ENV{TRV_WINDOWS_OPENSSL}")
endif()
if(NOT TRV_WINDOWS_OPENSSL AND TRV_WINDOWS_QT AND EXISTS "${TRV_WINDOWS_QT}-openssl")
    set(TRV_WINDOWS_OPENSSL "${TRV_WINDOWS_QT}-openssl")
endif()
set(TRV_WINDOWS_OPENSSL "${TRV_WINDOWS_OPENSSL}" CACHE PATH "OpenSSL built for Windows (its prefix)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TRV_WINDOWS_OPENSSL)

set(CMAKE_FIND_ROOT_PATH /usr/${TRV_MINGW_TRIPLE} ${TRV_WINDOWS_QT} ${TRV_WINDOWS_OPENSSL})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages also from CMAKE_PREFIX_PATH as given, so a host finds an installed library by its prefix.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The build machine's pkg-config describes its own libraries, never the target's.
set(CMAKE_DISABLE_FIND_PACKAGE_PkgConfig ON)

# lrelease and lupdate run on the build machine: the target's Qt has no LinguistTools, and
# Debian's live in the multiarch folder, which a search for the target does not look in.
if(NOT Qt5LinguistTools_DIR)
    file(GLOB TRV_HOST_LINGUIST_TOOLS /usr/lib/*-linux-gnu/cmake/Qt5LinguistTools)
    if(TRV_HOST_LINGUIST_TOOLS)
        list(GET TRV_HOST_LINGUIST_TOOLS 0 TRV_HOST_LINGUIST_TOOLS)
        set(Qt5LinguistTools_DIR ${TRV_HOST_LINGUIST_TOOLS} CACHE PATH "The build machine's Qt 5 LinguistTools")
    endif()
endif()
