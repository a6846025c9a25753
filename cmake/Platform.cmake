# The sources of the platform layer for the system being built for: on Windows the layer forwards
# to the Win32 API (platform/win32), elsewhere it provides the Windows-style services itself over
# POSIX (platform/posix). The class-library parts at the top of platform/ are shared, except
# those whose job Windows does itself (handles, events and waits, the mode texts of
# BuildCommDCBA, error texts).
if(WIN32)
    file(GLOB LC_PLATFORM_SOURCES CONFIGURE_DEPENDS platform/*.cpp platform/win32/*.cpp)
    foreach(posix_only HandleTable Sync CommMode ErrorText)
        list(REMOVE_ITEM LC_PLATFORM_SOURCES ${PROJECT_SOURCE_DIR}/platform/${posix_only}.cpp)
    endforeach()
    set(LC_PLATFORM_SYSTEM_LIBS ws2_32)
else()
    file(GLOB LC_PLATFORM_SOURCES CONFIGURE_DEPENDS platform/*.cpp platform/posix/*.cpp)
    # The serial-device listing reads the system's device database (Debian: libudev-dev).
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBUDEV REQUIRED libudev)
    set(LC_PLATFORM_SYSTEM_LIBS ${LIBUDEV_LIBRARIES})
endif()

# Called once the library targets exist.
function(lc_platform_targets)
    if(NOT WIN32)
        target_include_directories(lightcontrol_platform_obj PRIVATE ${LIBUDEV_INCLUDE_DIRS})
        target_link_libraries(lightcontrol_platform_obj PUBLIC ${LC_PLATFORM_SYSTEM_LIBS})
        target_link_libraries(lightcontrol PRIVATE ${LC_PLATFORM_SYSTEM_LIBS})
        return()
    endif()
    # Windows headers: no min/max macros and no old Winsock in the library's own build.
    target_compile_definitions(lightcontrol_platform_obj PUBLIC
        $<BUILD_INTERFACE:WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601>
        PRIVATE LIGHTCONTROL_PLATFORM_BUILD)
    target_compile_definitions(lightcontrol_obj PRIVATE LIGHTCONTROL_BUILD)
    target_link_libraries(lightcontrol_platform_obj PUBLIC ${LC_PLATFORM_SYSTEM_LIBS})
    target_link_libraries(lightcontrol PUBLIC ${LC_PLATFORM_SYSTEM_LIBS})
    # lightcontrol.dll with its import library (liblightcontrol.dll.a), as a MinGW or clang
    # linker finds it with -llightcontrol.
    set_target_properties(lightcontrol PROPERTIES PREFIX "")
    # g++ exports the type record of every class derived from an exported class; the library's
    # internal ones (the STB64C transmitter, the C interface's callback) are taken out of the
    # objects' export directives before the DLL is linked.
    find_program(LC_PYTHON3 python3 REQUIRED)
    add_custom_command(TARGET lightcontrol PRE_LINK
        COMMAND ${LC_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/drop_derived_type_exports.py
            ${CMAKE_OBJCOPY} "$<TARGET_OBJECTS:lightcontrol_platform_obj>"
            "$<TARGET_OBJECTS:lightcontrol_obj>" "$<TARGET_OBJECTS:lightcontrol_command_obj>"
            "$<TARGET_OBJECTS:lightcontrol_capi_obj>"
        COMMAND_EXPAND_LISTS VERBATIM)
endfunction()
