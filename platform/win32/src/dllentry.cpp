// The platform's process-attach and process-detach notifications for the library this object is
// linked into. The reference below is hidden, so the library's own DllMain is bound locally and
// never interposed by another library's DllMain.
#include <dlfcn.h>

#include <vnwin32/winbase.h>

extern "C" __attribute__((visibility("hidden"))) BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason,
                                                                     LPVOID lpReserved);

namespace {

HINSTANCE ownImageBase()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownImageBase), &info) == 0)
        return nullptr;
    return static_cast<HINSTANCE>(info.dli_fbase);
}

__attribute__((constructor)) void vnProcessAttach()
{
    DllMain(ownImageBase(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void vnProcessDetach()
{
    DllMain(ownImageBase(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
