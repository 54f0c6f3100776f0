// A library that links the vnwin32_dllentry object gets the platform's process-attach notification:
// its own DllMain(instance, DLL_PROCESS_ATTACH, nullptr) runs while the library is being loaded,
// with the library's image base as its instance handle, and DLL_PROCESS_DETACH as it is unloaded.
// The library defines DllMain itself (it need not be exported).
#pragma once

#include "wintypes.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);
