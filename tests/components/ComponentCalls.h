// What the component tests share: a data file with a little of everything, the lists that the
// components hand out, and every method that the module calls.
#pragma once

#include <functional>
#include <vector>

#include "ComponentsFixture.h"

extern const char kData[];

// What EnumDigitalIds handed out, freed as the caller must.
struct IdList {
    int32_t count = -1;
    BSTR* subjects = nullptr;
    BSTR* issuers = nullptr;
    BSTR* serials = nullptr;
    IDigitalIdDate** dates = nullptr;

    HRESULT Fetch(IDigitalIdStore* store) { return store->EnumDigitalIds(&count, &subjects, &issuers, &serials, &dates); }
    void Free() {
        for (int32_t k = 0; k < count; ++k) {
            SysFreeString(subjects[k]);
            SysFreeString(issuers[k]);
            SysFreeString(serials[k]);
            dates[k]->Release();
        }
        if (count > 0) {
            CoTaskMemFree(subjects);
            CoTaskMemFree(issuers);
            CoTaskMemFree(serials);
            CoTaskMemFree(dates);
        }
        count = 0;
    }
};

struct ProviderList {
    int32_t count = -1;
    ProviderInfo** records = nullptr;

    HRESULT Fetch(IProviderCatalog* catalog) { return catalog->EnumProviders(&count, &records); }
    void Free() {
        for (int32_t i = 0; i < count; ++i) {
            SysFreeString(records[i]->displayName);
            SysFreeString(records[i]->providerName);
            CoTaskMemFree(records[i]);
        }
        if (count > 0) CoTaskMemFree(records);
        count = 0;
    }
};

int32_t Get(IDigitalIdDate* date, HRESULT (STDMETHODCALLTYPE IDigitalIdDate::*part)(int32_t*));

// Every method the module calls, each cleaning up after itself; on failure the outputs must be
// empty. CheckTimeServer asks for a server that kData judges usable.
struct Call {
    const char* method;
    std::function<HRESULT(IDigitalIdStore*, IProviderCatalog*)> run;
};

HRESULT CheckAda(IDigitalIdStore* store);
const std::vector<Call>& Calls();
bool IsCreation(const Call& call);
