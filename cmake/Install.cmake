include(CMakePackageConfigHelpers)
include(cmake/PublicHeaders.cmake)

install(FILES ${LC_UMBRELLA_HEADER} ${LC_LANGUAGE_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lightcontrol)
foreach(hdr ${LC_PUBLIC_HEADERS})
    get_filename_component(dir ${hdr} DIRECTORY)
    install(FILES ${hdr} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lightcontrol/${dir})
endforeach()

# Windows: the DLL's export list as a .def file, from which an MSVC application makes the import
# library it links (lib /def:lightcontrol.def /machine:x64); the C interface needs no more.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(lightcontrol PRIVATE "-Wl,--output-def,${PROJECT_BINARY_DIR}/lightcontrol.def")
    install(FILES ${PROJECT_BINARY_DIR}/lightcontrol.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# Windows: the MSVC-format import library of the C interface, lightcontrol.lib, beside the GNU
# one (liblightcontrol.dll.a): Visual Studio links it as it stands. Made with llvm-dlltool from
# the committed list of the C interface's functions (cmake/lightcontrol_c.def), which the export
# check holds against the header and the DLL.
if(WIN32)
    find_program(LC_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
    if(LC_LLVM_DLLTOOL)
        set(lc_msvc_implib ${PROJECT_BINARY_DIR}/lightcontrol.lib)
        add_custom_command(OUTPUT ${lc_msvc_implib}
            COMMAND ${LC_LLVM_DLLTOOL} -m i386:x86-64 -d ${PROJECT_SOURCE_DIR}/cmake/lightcontrol_c.def
                -l ${lc_msvc_implib}
            DEPENDS ${PROJECT_SOURCE_DIR}/cmake/lightcontrol_c.def
            COMMENT "MSVC import library of the C interface (lightcontrol.lib)")
        add_custom_target(lightcontrol_msvc_implib ALL DEPENDS ${lc_msvc_implib})
        install(FILES ${lc_msvc_implib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
    else()
        message(WARNING "llvm-dlltool not found: no MSVC import library (Debian: llvm)")
    endif()
endif()

install(TARGETS lightcontrol lightcontrol-platform EXPORT LightControlTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The shipped DLL carries no debug info: at install time it moves into a file beside it
# (lightcontrol.dll.debug), which debuggers find through the DLL's debug link. The symbol table
# goes too (the loader needs only the export table; the .debug file keeps the symbols). The
# build tree keeps the full DLL for the tests.
if(WIN32)
    if(NOT CMAKE_OBJCOPY)
        message(FATAL_ERROR "objcopy is needed to strip the installed DLL")
    endif()
    foreach(lib lightcontrol)
        install(CODE "
            set(dll \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${lib}>\")
            message(STATUS \"Stripping: \${dll} (debug info in \${dll}.debug)\")
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \${dll} \${dll}.debug
                COMMAND_ERROR_IS_FATAL ANY)
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all --remove-section=.gnu_debuglink
                --add-gnu-debuglink=\${dll}.debug \${dll} COMMAND_ERROR_IS_FATAL ANY)")
    endforeach()
endif()
install(EXPORT LightControlTargets NAMESPACE LightControl::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/LightControl)

configure_package_config_file(cmake/LightControlConfig.cmake.in
    ${PROJECT_BINARY_DIR}/LightControlConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/LightControl)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LightControlConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/LightControlConfig.cmake
    ${PROJECT_BINARY_DIR}/LightControlConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/LightControl)

configure_file(cmake/lightcontrol.pc.in ${PROJECT_BINARY_DIR}/lightcontrol.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lightcontrol.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
