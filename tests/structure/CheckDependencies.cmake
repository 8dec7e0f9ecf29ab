# The shared library loads no QtWebEngine, neither itself nor through the
# libraries it needs: ldd lists every library the loader maps for it (elsewhere
# CMake's own resolver stands in). The web module, when built, does map it, which
# shows that the check sees what it looks for.
function(runtime_dependencies file out_var)
    if(LDD)
        execute_process(COMMAND ${LDD} ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "ldd ${file} failed (${rc}):\n${out}${err}")
        endif()
    else()
        file(GET_RUNTIME_DEPENDENCIES LIBRARIES ${file} RESOLVED_DEPENDENCIES_VAR resolved
            UNRESOLVED_DEPENDENCIES_VAR unresolved)
        string(REPLACE ";" "\n" out "${resolved};${unresolved}")
    endif()
    set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

runtime_dependencies(${LIBRARY} library_deps)
if(library_deps MATCHES "[Ww]eb[Ee]ngine")
    message(FATAL_ERROR "${LIBRARY} loads QtWebEngine:\n${library_deps}")
endif()
if(NOT library_deps MATCHES "Qt${QT_MAJOR}Widgets")
    message(FATAL_ERROR "no Qt libraries in the dependencies of ${LIBRARY}, the check is blind:\n${library_deps}")
endif()
message(STATUS "${LIBRARY}: no QtWebEngine among its dependencies")

if(MODULE)
    runtime_dependencies(${MODULE} module_deps)
    if(NOT module_deps MATCHES "Qt${QT_MAJOR}WebEngineWidgets")
        message(FATAL_ERROR "${MODULE} does not load QtWebEngineWidgets:\n${module_deps}")
    endif()
    if(module_deps MATCHES "TRVOperationMessage")
        message(FATAL_ERROR "${MODULE} needs the library itself:\n${module_deps}")
    endif()
    message(STATUS "${MODULE}: loads QtWebEngine")
endif()
