# Public headers: every header at the top of these folders; headers under an internal/ folder are
# private to the build. The umbrella lightcontrol.h (include/ in the tree, above every layer it
# names) sits at the installed include root.
set(LC_PUBLIC_HEADER_DIRS platform lightcontrol serial drivers/serial drivers/engines drivers/net
    mvxlc catalogue)
set(LC_UMBRELLA_HEADER include/lightcontrol.h)
# The C interface and its header-only C++ wrapper, installed beside the umbrella header.
set(LC_LANGUAGE_HEADERS include/lightcontrol_c.h include/lightcontrol.hpp)
set(LC_PUBLIC_HEADERS)
foreach(dir ${LC_PUBLIC_HEADER_DIRS})
    file(GLOB hdrs CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND LC_PUBLIC_HEADERS ${hdrs})
endforeach()
# On Windows the layer's types come from the system's headers through this one.
if(WIN32)
    list(APPEND LC_PUBLIC_HEADERS platform/win32/WindowsHeaders.h)
    # The port listing, COM map and claims serve the command-line tools, which are not built for
    # Windows; their signatures carry std::string, which must not cross the DLL's boundary.
    list(REMOVE_ITEM LC_PUBLIC_HEADERS platform/SerialPorts.h)
endif()
