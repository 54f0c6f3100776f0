// Module-wide handles.
#pragma once

#include <afxdllx.h>

extern HINSTANCE s_moduleInstance;            // set by the process-attach notification
extern HMODULE s_resourceModule;              // the loaded resource module, or null
extern AFX_EXTENSION_MODULE s_extensionModule;

// Loads the resource module named after this module's file ("...Res.dll"); null on failure.
HMODULE LoadResourceModule();
