#pragma once

// Symbol export for the one shared library (lightcontrol.dll, liblightcontrol.so), which holds the
// platform layer and the drivers together: LCW_API marks what the platform layer's installed
// headers declare, LC_API what the drivers' do. Everything else is hidden. One library because
// the drivers call the layer's internals (the handle table, events, threads, the comm calls, the
// host's chain of extension libraries) and share its process-wide state; a second library would
// have to export those internals, or hold a second copy of that state.
//
// On Windows the library exports what it defines and an application imports it; the library's
// own build defines LIGHTCONTROL_BUILD (the drivers) or LIGHTCONTROL_PLATFORM_BUILD (the layer).
// With LIGHTCONTROL_STATIC (the static forms the tests link) all of them are empty.
//
// LCW_INTERNAL marks the layer's internals (platform/internal/): never exported (hidden on Linux,
// no export on Windows); the tests that call them link the static form.
//
// LCW_PORTS_API marks the serial-port listing, COM map and claims of platform/SerialPorts.h: an
// installed header on Linux, where the library exports them for the installed emulators and the
// tools; on Windows that header is not installed (its signatures carry std::string, which must
// not cross the DLL's boundary) and the DLL does not export them.
#if defined(LIGHTCONTROL_STATIC)
#define LCW_API
#define LC_API
#define LCW_PORTS_API
#elif defined(_WIN32)
#if defined(LIGHTCONTROL_BUILD) || defined(LIGHTCONTROL_PLATFORM_BUILD)
#define LCW_API __declspec(dllexport)
#define LC_API __declspec(dllexport)
#else
#define LCW_API __declspec(dllimport)
#define LC_API __declspec(dllimport)
#endif
#define LCW_PORTS_API
#else
// LCW_API marks what the platform layer exports, LC_API what the drivers export: the symbols an
// application links against.
#define LCW_API __attribute__((visibility("default")))
#define LC_API __attribute__((visibility("default")))
#define LCW_PORTS_API __attribute__((visibility("default")))
#endif
// Marks an internal of the platform layer (platform/internal/): exported by no form of the
// library; the tests that call internals link the static form.
#define LCW_INTERNAL
