// Module-wide handles.
#pragma once

#include <afxdllx.h>

extern HINSTANCE s_moduleInstance;  // set by the process-attach notification
extern HMODULE s_resourceModule;    // the loaded resource module, or null
extern AFX_EXTENSION_MODULE s_extensionModule;

// A string of the resource module (empty when it has none of that id).
CString ModuleString(UINT id);

// Loads the resource module named after this module's file ("...Res.dll"); null on failure.
HMODULE LoadResourceModule();

// The resource module's file name for a module path held in a buffer of pathSize units: the last
// four characters become "Res.dll" in place, and the result points at the text after the last
// backslash (the whole text when there is none). Null when the path has fewer than four characters
// or the suffix does not fit in the buffer.
const WCHAR* ResourceModuleFileName(WCHAR* path, size_t pathSize);

// Makes a resource handle the class library's current one for the life of the object and puts the
// previous one back on every way out, an exception included.
class CResourceHandleScope {
public:
    explicit CResourceHandleScope(HINSTANCE resource);
    ~CResourceHandleScope();
    CResourceHandleScope(const CResourceHandleScope&) = delete;
    CResourceHandleScope& operator=(const CResourceHandleScope&) = delete;

private:
    HINSTANCE m_saved;
};
