// Entry point: registration with the host on load, the reverse on unload.
#include <HostApi.h>

#include <ResourceIds.h>

#include "ModuleState.h"
#include "ResourceModule.h"

#define SECOPT_GROUP_NAME u"VORN_SecOpt"
#define SECOPT_COMMAND_NAME u"SECURITYOPTIONS"
#define SECOPT_SERVICE_NAME u"VornSecurityOptions"
#define SECOPT_HELP_TOPIC u"VnSecOpt"
#define SECOPT_API_VERSION 0x130000u

VN_EXPORT void VnSecOpt();

namespace {

// Library references this module holds on its resource module: each load takes one and each unload
// gives one back, so a second load does not leave one behind.
int s_resourceReferences = 0;

// An entry of the host's system registry, used only when it is of the expected class.
template <class T>
T* LookupSysRegistry(const WCHAR* name)
{
    VnRxDictionary* registry = vnrxSysRegistry();
    if (registry == nullptr)
        return nullptr;
    VnRxObject* object = registry->at(name);
    if (object == nullptr)
        return nullptr;
    const VnRxClass* cls = object->isA();
    if (cls == nullptr || !cls->isDerivedFrom(T::desc()))
        return nullptr;
    return static_cast<T*>(object);
}

uint32_t InitApplication(void* appPointer)
{
    HMODULE resources = LoadResourceModule();
    if (resources == nullptr)
        return VNRX_RET_ERROR;
    s_resourceModule = resources;
    ++s_resourceReferences;

    if (VnRxDynamicLinker* linker = LookupSysRegistry<VnRxDynamicLinker>(u"DynamicLinker"))
        linker->registerApplication(appPointer);

    // The class library keeps the CDynLinkLibrary in its list and deletes it at termination.
    if (AfxInitExtensionModule(s_extensionModule, s_moduleInstance))
        new CDynLinkLibrary(s_extensionModule, FALSE);

    if (VnRxDynamicLinker* linker = LookupSysRegistry<VnRxDynamicLinker>(u"DynamicLinker"))
        linker->registerApplicationUi(appPointer);

    if (VnEdCommandStack* commands = LookupSysRegistry<VnEdCommandStack>(u"VORN_REGISTERED_COMMANDS")) {
        WCHAR localName[256] = {};
        LoadStringW(s_resourceModule, IDS_COMMAND_LOCAL_NAME, localName, 256);
        commands->addCommand(SECOPT_GROUP_NAME, SECOPT_COMMAND_NAME, localName, 0, &VnSecOpt, nullptr, -1, nullptr,
                             nullptr);
    }

    vnedSetFunHelp(SECOPT_COMMAND_NAME, u"", SECOPT_HELP_TOPIC, 0);

    if (!vnrxServiceIsRegistered(SECOPT_SERVICE_NAME))
        vnrxRegisterService(SECOPT_SERVICE_NAME);
    return VNRX_RET_OK;
}

uint32_t UnloadApplication()
{
    if (VnRxDictionary* services = LookupSysRegistry<VnRxDictionary>(u"ServiceDictionary")) {
        VnRxObject* service = services->remove(SECOPT_SERVICE_NAME);
        delete service;
    }

    if (VnEdCommandStack* commands = LookupSysRegistry<VnEdCommandStack>(u"VORN_REGISTERED_COMMANDS"))
        commands->removeGroup(SECOPT_GROUP_NAME);

    AfxTermExtensionModule(s_extensionModule, FALSE);

    if (s_resourceReferences > 0) {
        FreeLibrary(s_resourceModule);
        if (--s_resourceReferences == 0)
            s_resourceModule = nullptr;  // a later load starts over
    }
    return VNRX_RET_OK;
}

}  // namespace

VN_EXPORT uint32_t vnrxEntryPoint(uint32_t message, void* appPointer)
{
    switch (message) {
    case VNRX_INIT_APP_MSG:
        return InitApplication(appPointer);
    case VNRX_UNLOAD_APP_MSG:
        return UnloadApplication();
    default:
        return VNRX_RET_OK;
    }
}

VN_EXPORT uint32_t vnrxGetApiVersion()
{
    return SECOPT_API_VERSION;
}
