// The host application's services as the module calls them.
#pragma once

#include <cstdint>

#include <vnwin32/windows.h>

#include "ResultBuffer.h"
#include "SecurityParams.h"

#define VNHOST_API __attribute__((visibility("default")))

// Messages to a module's entry point vnrxEntryPoint(message, appPointer) -> status.
#define VNRX_INIT_APP_MSG 1u
#define VNRX_UNLOAD_APP_MSG 2u
#define VNRX_RET_OK 0u
#define VNRX_RET_ERROR 3u

typedef uint32_t (*VnRxEntryPointFn)(uint32_t message, void* appPointer);
typedef uint32_t (*VnRxGetApiVersionFn)();
typedef void (*VnRxFunctionPtr)();

// Runtime class descriptor of host objects.
class VNHOST_API VnRxClass {
public:
    VnRxClass(const WCHAR* name, const VnRxClass* parent);
    const WCHAR* name() const;
    const VnRxClass* myParent() const;
    bool isDerivedFrom(const VnRxClass* other) const;

private:
    const WCHAR* m_name;
    const VnRxClass* m_parent;
};

class VNHOST_API VnRxObject {
public:
    virtual ~VnRxObject();
    virtual const VnRxClass* isA() const;
    static const VnRxClass* desc();
};

class VNHOST_API VnRxDictionary : public VnRxObject {
public:
    ~VnRxDictionary() override;
    const VnRxClass* isA() const override;
    static const VnRxClass* desc();
    // Entries are owned by the dictionary until removed; remove hands the object back.
    virtual VnRxObject* at(const WCHAR* key) const;
    virtual VnRxObject* atPut(const WCHAR* key, VnRxObject* object);
    virtual VnRxObject* remove(const WCHAR* key);
    virtual bool has(const WCHAR* key) const;

private:
    struct Impl;
    Impl* m_impl = nullptr;
};

class VNHOST_API VnRxDynamicLinker : public VnRxObject {
public:
    const VnRxClass* isA() const override;
    static const VnRxClass* desc();
    // The two per-application calls a module makes while it loads.
    virtual bool registerApplication(void* appPointer);
    virtual bool registerApplicationUi(void* appPointer);
};

class VNHOST_API VnEdCommandStack : public VnRxObject {
public:
    const VnRxClass* isA() const override;
    static const VnRxClass* desc();
    virtual int addCommand(const WCHAR* groupName, const WCHAR* globalName, const WCHAR* localName, int32_t flags,
                           VnRxFunctionPtr function, void* uiContext, int fcode, HINSTANCE resourceHandle,
                           void** commandOut);
    virtual int removeGroup(const WCHAR* groupName);
};

// Function 95 of the internal services object: a setting's text by number.
typedef const WCHAR* (*VnInternalSettingFn)(int setting);

class VNHOST_API VnDbInternalServices {
public:
    virtual ~VnDbInternalServices();
    // Function by number, or null.
    virtual void* getFunction(int number);
};

class VNHOST_API VnDbDatabase {
public:
    virtual ~VnDbDatabase();
    // A fresh deep copy (counted strings) of the drawing's settings, or null when there is none.
    virtual const SecurityParams* cloneSecurityParams();
    // The database copies what it keeps.
    virtual bool setSecurityParams(const SecurityParams* params, bool flag);
    static void disposeSecurityParams(const SecurityParams* params);
};

class VNHOST_API VnDbHostApplicationServices {
public:
    virtual ~VnDbHostApplicationServices();
    virtual VnDbDatabase* workingDatabase();
    // Product registry keys: under HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE respectively.
    virtual const WCHAR* getUserRegistryProductKey();
    virtual const WCHAR* getMachineRegistryProductKey();
    virtual int productKind();
    virtual VnDbInternalServices* internalServices();
};

extern "C" {
VNHOST_API VnRxDictionary* vnrxSysRegistry();
VNHOST_API bool vnrxServiceIsRegistered(const WCHAR* serviceName);
VNHOST_API VnRxObject* vnrxRegisterService(const WCHAR* serviceName);
VNHOST_API int vnedSetFunHelp(const WCHAR* commandName, const WCHAR* helpFile, const WCHAR* topic, int command);
VNHOST_API int vnedGetVar(const WCHAR* name, ResultBuffer* result);
VNHOST_API int vnedSetVar(const WCHAR* name, const ResultBuffer* value);
VNHOST_API int vndbRToS(double value, int unitMode, int precision, WCHAR* buffer);
VNHOST_API int vndbAngToS(double value, int unitMode, int precision, WCHAR* buffer);
VNHOST_API int vnedHelp(const WCHAR* helpFile, const WCHAR* topic, int command);
VNHOST_API const WCHAR* vnudGetProductUILanguage();
VNHOST_API void vorn_free(void* memory);
VNHOST_API VnDbHostApplicationServices* vndbHostApplicationServices();
}
