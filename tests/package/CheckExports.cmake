# The shared library exports its C entries and nothing else: every other
# symbol stays hidden, so hosts can depend on no internal name.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed (${rc}): ${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(exported)
foreach(line ${lines})
    if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
        set(name ${CMAKE_MATCH_2})
        # The linker's own markers of the image's sections.
        if(NOT name MATCHES "^(__bss_start|_edata|_end|_init|_fini)$")
            list(APPEND exported ${name})
        endif()
    endif()
endforeach()
list(SORT exported)
list(SORT EXPECTED)
if(NOT exported STREQUAL EXPECTED)
    message(FATAL_ERROR "exported symbols: expected '${EXPECTED}', got '${exported}'")
endif()
message(STATUS "exported: ${exported}")
