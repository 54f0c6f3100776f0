// The module load baseline: a module that does nothing but load its resource library on load and
// free it on unload.
#include <HostApi.h>

namespace {
HMODULE s_resources = nullptr;
}

extern "C" __attribute__((visibility("default"))) uint32_t vnrxEntryPoint(uint32_t message, void*) {
    if (message == VNRX_INIT_APP_MSG) {
        s_resources = LoadLibraryW(u"VnSecOptRes.dll");
        return s_resources ? VNRX_RET_OK : VNRX_RET_ERROR;
    }
    if (message == VNRX_UNLOAD_APP_MSG && s_resources) {
        FreeLibrary(s_resources);
        s_resources = nullptr;
    }
    return VNRX_RET_OK;
}
