// Finding and loading the resource module that sits beside this module.
#pragma once

#include <cstddef>

#include <vnwin32/windows.h>

// Loads the resource module named after this module's file ("...Res.dll"); null on failure.
HMODULE LoadResourceModule();

// The resource module's file name for a module path held in a buffer of pathSize units: the last
// four characters become "Res.dll" in place, and the result points at the text after the last
// backslash (the whole text when there is none). Null when the path has fewer than four characters
// or the suffix does not fit in the buffer.
const WCHAR* ResourceModuleFileName(WCHAR* path, size_t pathSize);
