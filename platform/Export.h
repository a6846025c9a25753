#pragma once

// Symbol export for the two shared libraries: the stand-in platform layer (LCW_API) and the
// driver library (LC_API). Everything else is hidden.
#if defined(LIGHTCONTROL_STATIC)
#define LCW_API
#define LC_API
#else
#define LCW_API __attribute__((visibility("default")))
#define LC_API __attribute__((visibility("default")))
#endif
