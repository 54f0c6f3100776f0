// Module-wide handles.
#pragma once

#include <afxdllx.h>

extern HINSTANCE s_moduleInstance;  // set by the process-attach notification
extern HMODULE s_resourceModule;    // the loaded resource module, or null
extern AFX_EXTENSION_MODULE s_extensionModule;

// A string of the resource module (empty when it has none of that id).
CString ModuleString(UINT id);

// This module's full path in a buffer of size units; false when there is none or it was cut.
bool ModuleFilePath(WCHAR* path, DWORD size);
// The folder of this module's path: the text before its last backslash, empty when it has none.
bool ModuleFolder(WCHAR* folder, DWORD size);
