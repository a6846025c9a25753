# Cross-compiling for 64-bit Windows with MinGW-w64 (the posix thread model, which gives the C++
# library its std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LC_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LC_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages also from the prefixes a build names (CMAKE_PREFIX_PATH), such as an installed
# LightControl.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The DLL and the programs carry their own copy of the compiler's runtime, so nothing from
# MinGW has to be shipped beside them.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
