include(CMakePackageConfigHelpers)
include(cmake/PublicHeaders.cmake)

install(FILES ${LC_UMBRELLA_HEADER} ${LC_LANGUAGE_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lightcontrol)
foreach(hdr ${LC_PUBLIC_HEADERS})
    get_filename_component(dir ${hdr} DIRECTORY)
    install(FILES ${hdr} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lightcontrol/${dir})
endforeach()

# The installed driver library finds the platform library beside it, whoever loads it (a
# program's own run path does not reach a library's dependencies; ctypes loads it by path).
if(NOT WIN32)
    set_target_properties(lightcontrol PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

# Windows: the DLL's export list as a .def file, from which an MSVC application makes the import
# library it links (lib /def:lightcontrol.def /machine:x64); the C interface needs no more.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(lightcontrol PRIVATE "-Wl,--output-def,${PROJECT_BINARY_DIR}/lightcontrol.def")
    install(FILES ${PROJECT_BINARY_DIR}/lightcontrol.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(TARGETS lightcontrol lightcontrol-platform EXPORT LightControlTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
