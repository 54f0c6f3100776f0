// Module-wide handles and the platform's library entry notification.
#include "ModuleState.h"

#include <vnwin32/dllentry.h>

HINSTANCE s_moduleInstance = nullptr;
HMODULE s_resourceModule = nullptr;
AFX_EXTENSION_MODULE s_extensionModule = {FALSE, nullptr, nullptr};

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/)
{
    if (dwReason == DLL_PROCESS_ATTACH)
        s_moduleInstance = hInstance;
    return TRUE;
}

CString ModuleString(UINT id)
{
    CString text;
    text.LoadString(s_resourceModule, id);
    return text;
}

bool ModuleFilePath(WCHAR* path, DWORD size)
{
    const DWORD length = GetModuleFileNameW(s_moduleInstance, path, size);
    // A full buffer means the path was cut; anything made from it would be wrong.
    if (length == 0 || length >= size)
        return false;
    path[length] = 0;
    return true;
}

bool ModuleFolder(WCHAR* folder, DWORD size)
{
    if (!ModuleFilePath(folder, size))
        return false;
    if (WCHAR* lastSlash = vn_wcsrchr(folder, u'\\'))
        *lastSlash = 0;
    else
        folder[0] = 0;
    return true;
}
