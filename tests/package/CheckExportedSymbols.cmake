cmake_minimum_required(VERSION 3.16)
# Compares the library's exported dynamic symbols (nm -D) with the list in
# exported-symbols.txt: hidden visibility must keep everything else inside.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed (${rc}): ${err}")
endif()

# The linker's own markers are in every shared library.
set(linker_symbols __bss_start _edata _end _init _fini)
string(REPLACE "\n" ";" lines "${out}")
set(exported "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
        set(name ${CMAKE_MATCH_1})
        if(NOT name IN_LIST linker_symbols)
            list(APPEND exported ${name})
        endif()
    endif()
endforeach()

file(STRINGS ${EXPECTED} expected REGEX "^[^#]")
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
    set(unexpected ${exported})
    list(REMOVE_ITEM unexpected ${expected})
    set(missing ${expected})
    list(REMOVE_ITEM missing ${exported})
    message(FATAL_ERROR "exported symbols differ from ${EXPECTED}\n  not listed: ${unexpected}\n  not exported: ${missing}")
endif()
message(STATUS "exported: ${exported}")
