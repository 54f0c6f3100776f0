/*
 * Supplies the fixture data and a table of component calls that tests can run one by one by name.
 * Each entry makes one call on a digital id store or a provider catalog, or creates one of the
 * two, and returns the HRESULT unchanged, so the caller decides which result it expects. On the
 * way an entry checks what the call left in its outputs and frees what it received. The calls that
 * create an object ignore the interfaces passed in; the others need the matching one to be valid.
 */
#include "ComponentCalls.h"

#include <cstring>

// The entries differ on purpose-relevant points: the third id has no "usable" field and a date
// that no calendar contains, 30 February, and two providers share type and algorithm id but differ
// in name and key lengths. One provider is marked as the default.
const char kData[] = R"({
  "digitalIds": [
    {"subject": "Ada Example", "issuer": "Example CA", "serialNumber": "01A2", "date": "2029-06-15", "usable": true},
    {"subject": "Bo Expired", "issuer": "Example CA", "serialNumber": "01A3", "date": "2021-01-05", "usable": false},
    {"subject": "Cy Leap", "issuer": "Other CA", "serialNumber": "7F", "date": "2029-02-30"}
  ],
  "timeServers": {"none": true, "servers": {"tsa.example.test": true}, "otherwise": false},
  "providers": [
    {"providerType": 1, "providerName": "Fixture Base Provider", "displayName": "RC4 basic",
     "algorithmId": 26625, "minKeyLength": 40, "maxKeyLength": 56, "defaultKeyLength": 40},
    {"providerType": 1, "providerName": "Fixture Enhanced Provider", "displayName": "RC4 enhanced",
     "algorithmId": 26625, "minKeyLength": 40, "maxKeyLength": 128, "defaultKeyLength": 128, "default": true},
    {"providerType": 24, "providerName": "Fixture AES Provider", "displayName": "AES",
     "algorithmId": 26128, "minKeyLength": 128, "maxKeyLength": 256, "defaultKeyLength": 256}
  ]
})";

// Reads one part of a date through a pointer to the getter, so one helper serves every getter of
// this shape. The value starts at -1, which shows up if a getter reports success without writing.
int32_t Get(IDigitalIdDate* date, HRESULT (STDMETHODCALLTYPE IDigitalIdDate::*part)(int32_t*)) {
    int32_t value = -1;
    EXPECT_EQ((date->*part)(&value), S_OK);
    return value;
}

HRESULT CheckAda(IDigitalIdStore* store) {
    BSTR s = SysAllocString(u"Ada Example"), i = SysAllocString(u"Example CA"), n = SysAllocString(u"01A2");
    // Starts at 7, not 0, so that the check after a failure proves the call itself cleared the
    // output.
    int32_t usable = 7, reserved = 7;
    const HRESULT hr = store->CheckDigitalId(s, i, n, &usable, &reserved);
    if (FAILED(hr)) {
        EXPECT_EQ(usable, 0);
    }
    // The input strings stay the caller's and are freed whether the call worked or not.
    SysFreeString(s);
    SysFreeString(i);
    SysFreeString(n);
    return hr;
}

// The table is built at the first call and then kept, so the returned reference stays valid. All
// entries have the same signature, even where one or both interfaces go unused, so that a caller
// can loop over them.
const std::vector<Call>& Calls() {
    static const std::vector<Call> calls = {
        {"CreateDigitalIdStore",
         [](IDigitalIdStore*, IProviderCatalog*) {
             Ref<IDigitalIdStore> store;
             const HRESULT hr = CoCreateInstance(CLSID_DigitalIdStore, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_IDigitalIdStore, store.Out());
             if (FAILED(hr)) {
        // A failed creation must leave the output pointer null; otherwise a caller could release
        // an object it never got.
        EXPECT_EQ(store.get(), nullptr);
    }
             return hr;
         }},
        {"EnumDigitalIds",
         [](IDigitalIdStore* store, IProviderCatalog*) {
             IdList ids;
             const HRESULT hr = ids.Fetch(store);
             if (FAILED(hr)) {
                 // After a failure the count and the arrays checked here must be empty, so that a
                 // caller who looks at them anyway finds nothing to read or free.
                 EXPECT_EQ(ids.count, 0);
                 EXPECT_EQ(ids.subjects, nullptr);
                 EXPECT_EQ(ids.dates, nullptr);
             }
             // Runs after success and failure alike.
             ids.Free();
             return hr;
         }},
        {"CheckDigitalId", [](IDigitalIdStore* store, IProviderCatalog*) { return CheckAda(store); }},
        {"CheckTimeServer",
         [](IDigitalIdStore* store, IProviderCatalog*) {
             BSTR name = SysAllocString(u"tsa.example.test");
             Ref<IUnknown> result;
             const HRESULT hr = store->CheckTimeServer(name, 0, result.Put());
             if (FAILED(hr)) {
        EXPECT_EQ(result.get(), nullptr);
    }
             SysFreeString(name);
             return hr;
         }},
        {"CreateProviderCatalog",
         [](IDigitalIdStore*, IProviderCatalog*) {
             Ref<IProviderCatalog> catalog;
             const HRESULT hr = CoCreateInstance(CLSID_ProviderCatalog, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_IProviderCatalog, catalog.Out());
             if (FAILED(hr)) {
        EXPECT_EQ(catalog.get(), nullptr);
    }
             return hr;
         }},
        {"EnumProviders",
         [](IDigitalIdStore*, IProviderCatalog* catalog) {
             ProviderList list;
             const HRESULT hr = list.Fetch(catalog);
             if (FAILED(hr)) {
                 EXPECT_EQ(list.count, 0);
                 EXPECT_EQ(list.records, nullptr);
             }
             list.Free();
             return hr;
         }},
        {"GetDefaultProvider",
         [](IDigitalIdStore*, IProviderCatalog* catalog) {
             ProviderInfo info{};
             const HRESULT hr = catalog->GetDefaultProvider(&info);
             // The strings belong to the caller only when the call succeeded, so they are freed in
             // that case alone.
             if (SUCCEEDED(hr)) {
                 SysFreeString(info.providerName);
                 SysFreeString(info.displayName);
             }
             return hr;
         }},
        {"IsSameProvider",
         [](IDigitalIdStore*, IProviderCatalog* catalog) {
             ProviderInfo a{}, b{};
             // Both records share one string, so it is freed once, through the first record.
             a.providerName = b.providerName = SysAllocString(u"Same");
             int32_t same = 0;
             const HRESULT hr = catalog->IsSameProvider(&a, &b, &same);
             // Equal names must give 1 on success; on failure the output must be 0.
             EXPECT_EQ(same, SUCCEEDED(hr) ? 1 : 0);
             SysFreeString(a.providerName);
             return hr;
         }},
    };
    return calls;
}

// Goes by the first six characters of the name, so "CreateProviderCatalog" counts and
// "CheckDigitalId" does not. A new entry that creates an object has to keep this prefix to be
// recognised.
bool IsCreation(const Call& call) { return std::strncmp(call.method, "Create", 6) == 0; }
