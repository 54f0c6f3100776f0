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
