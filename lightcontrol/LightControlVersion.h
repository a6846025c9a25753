#pragma once

// The version of the driver library, as its build was given it (the project version of the CMake
// build, also the shared library's file version). An application asks the library it has loaded,
// not the headers it was compiled with, so the answer is a function of the library.

#include "platform/Export.h"

// The library's version as "MAJOR.MINOR.PATCH", for example "0.1.0"; a zero-terminated text that
// lives as long as the library is loaded. Sends nothing and needs no driver.
LC_API const char* LightControlVersion();
