# lightctl links none of the station's libraries (libmicrohttpd, toml++, nlohmann-json, and the
# tests' cpp-httplib): no such
# library among its dynamic dependencies, and no code of theirs compiled into it (the header-only
# ones leave their symbols). The station program is looked at the same way and must show them,
# so the check is seen to find what it looks for. Run by CTest with READELF, NM, LIGHTCTL and
# STATION.
set(library_pattern "microhttpd|httplib|toml|json")
set(symbol_pattern "(httplib|toml|nlohmann)::")

# The dynamic dependencies and the matching symbols of a program, into <prefix>_needed and
# <prefix>_symbols.
function(lc_look program prefix)
    execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "readelf -d ${program} failed (${rc})")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${dynamic}")
    if(NOT needed)
        message(FATAL_ERROR "readelf found no dynamic dependencies of ${program}")
    endif()
    set(matching)
    foreach(line ${needed})
        string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" name "${line}")
        if(name MATCHES "${library_pattern}")
            list(APPEND matching ${name})
        endif()
    endforeach()
    # One symbol a line, searched line by line.
    set(listing ${CMAKE_CURRENT_BINARY_DIR}/${prefix}-symbols.txt)
    execute_process(COMMAND ${NM} -C ${program} OUTPUT_FILE ${listing} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "nm -C ${program} failed (${rc})")
    endif()
    file(STRINGS ${listing} found REGEX "${symbol_pattern}")
    file(REMOVE ${listing})
    list(LENGTH found count)
    set(${prefix}_needed "${matching}" PARENT_SCOPE)
    set(${prefix}_symbols ${count} PARENT_SCOPE)
    if(found)
        list(GET found 0 example)
        set(${prefix}_example "${example}" PARENT_SCOPE)
    endif()
endfunction()

lc_look(${STATION} station)
if(NOT station_needed OR station_symbols EQUAL 0)
    message(FATAL_ERROR "the check sees nothing of the station's libraries in ${STATION} "
                        "(libraries: '${station_needed}', symbols: ${station_symbols})")
endif()
lc_look(${LIGHTCTL} lightctl)
if(lightctl_needed)
    message(FATAL_ERROR "lightctl needs ${lightctl_needed}")
endif()
if(NOT lightctl_symbols EQUAL 0)
    message(FATAL_ERROR "lightctl holds ${lightctl_symbols} symbols of the station's libraries, "
                        "such as: ${lightctl_example}")
endif()
message(STATUS "lightctl: no station library among its dependencies nor in its code; "
               "lightcontrol-station: ${station_needed}, ${station_symbols} symbols")
