include(CMakePackageConfigHelpers)
include(cmake/PublicHeaders.cmake)

install(FILES ${LC_UMBRELLA_HEADER} ${LC_LANGUAGE_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lightcontrol)
foreach(hdr ${LC_PUBLIC_HEADERS})
    get_filename_component(dir ${hdr} DIRECTORY)
    install(FILES ${hdr} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lightcontrol/${dir})
endforeach()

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
