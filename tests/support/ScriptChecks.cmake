# Helpers for the tests that run as CMake scripts (cmake -P): a command that must succeed,
# and text that must or must not hold a pattern.

# run(OUT_VAR COMMAND...): runs the command and fails the test with its output unless it exits 0.
function(run out_var)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
    endif()
    set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(expect text pattern what)
    if(NOT text MATCHES "${pattern}")
        message(FATAL_ERROR "${what}: '${pattern}' not found in:\n${text}")
    endif()
endfunction()

function(expect_not text pattern what)
    if(text MATCHES "${pattern}")
        message(FATAL_ERROR "${what}: '${pattern}' found in:\n${text}")
    endif()
endfunction()
