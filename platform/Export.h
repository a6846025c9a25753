#pragma once

// Symbol export for the two shared libraries: the stand-in platform layer (LCW_API) and the
// driver library (LC_API). Everything else is hidden. On Windows the libraries export what they
// define and an application imports it; the build of each library defines its own
// LIGHTCONTROL_PLATFORM_BUILD or LIGHTCONTROL_BUILD.
//
// LCW_INTERNAL marks the layer's internals (platform/internal/) that no shipped library calls
// across the library boundary on Windows: thread and module bookkeeping, error texts, file
// replacement, the trace slot. The Windows DLL does not export them (the Windows tests link the
// static form); the POSIX library keeps them visible for its module check and tools.
#if defined(LIGHTCONTROL_STATIC)
#define LCW_API
#define LC_API
#define LCW_INTERNAL
#elif defined(_WIN32)
#if defined(LIGHTCONTROL_PLATFORM_BUILD)
#define LCW_API __declspec(dllexport)
#else
#define LCW_API __declspec(dllimport)
#endif
#if defined(LIGHTCONTROL_BUILD)
#define LC_API __declspec(dllexport)
#else
#define LC_API __declspec(dllimport)
#endif
#define LCW_INTERNAL
#else
// LCW_API marks what the platform layer exports, LC_API what the driver library exports: the
// symbols an application links against. With LIGHTCONTROL_STATIC both are empty; on Windows
// they export from the library's own build and import everywhere else.
#define LCW_API __attribute__((visibility("default")))
#define LC_API __attribute__((visibility("default")))
#define LCW_INTERNAL __attribute__((visibility("default")))
#endif
