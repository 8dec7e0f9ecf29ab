# Finds cpp-httplib (header-only), which only the tests and the demo use for their
# local HTTP peers, and provides it as the target trv::httplib.
#
# Tried in turn: the library's own CMake package (vcpkg, MSYS2, a source install),
# pkg-config (Debian's libcpp-httplib-dev ships only a .pc file), then the bare header.
# TRV_HTTPLIB_FOUND tells whether one of them worked; nothing here is required, so
# the library alone configures on a machine without it.
if(TARGET trv::httplib)
    set(TRV_HTTPLIB_FOUND TRUE)
    return()
endif()
set(TRV_HTTPLIB_FOUND FALSE)

find_package(httplib CONFIG QUIET)
if(TARGET httplib::httplib)
    add_library(trv::httplib INTERFACE IMPORTED GLOBAL)
    target_link_libraries(trv::httplib INTERFACE httplib::httplib)
    set(TRV_HTTPLIB_FOUND TRUE)
    return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(TRV_HTTPLIB_PC QUIET IMPORTED_TARGET GLOBAL cpp-httplib)
    if(TRV_HTTPLIB_PC_FOUND)
        add_library(trv::httplib ALIAS PkgConfig::TRV_HTTPLIB_PC)
        set(TRV_HTTPLIB_FOUND TRUE)
        return()
    endif()
endif()

find_path(TRV_HTTPLIB_INCLUDE_DIR httplib.h)
if(TRV_HTTPLIB_INCLUDE_DIR)
    find_package(Threads REQUIRED)
    add_library(trv::httplib INTERFACE IMPORTED GLOBAL)
    target_include_directories(trv::httplib INTERFACE ${TRV_HTTPLIB_INCLUDE_DIR})
    target_link_libraries(trv::httplib INTERFACE Threads::Threads)
    if(WIN32)
        target_link_libraries(trv::httplib INTERFACE ws2_32 crypt32)
    endif()
    # The whole header compiles its TLS code too when OpenSSL is there (the https peers).
    find_package(OpenSSL 1.1.1 QUIET COMPONENTS SSL Crypto)
    if(OPENSSL_FOUND)
        target_compile_definitions(trv::httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
        target_link_libraries(trv::httplib INTERFACE OpenSSL::SSL OpenSSL::Crypto)
    endif()
    set(TRV_HTTPLIB_FOUND TRUE)
endif()
