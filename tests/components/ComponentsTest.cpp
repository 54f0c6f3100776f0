// The digital-ID store and the provider catalogue as the module uses them: created through
// CoCreateInstance, their data from the file that DataFile names.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "ComponentsFixture.h"

namespace {

// Drives the store and the catalogue through their COM interfaces and checks answers, ownership
// and failures. A typical test writes JSON with SetData, creates objects that take up that data,
// calls them, and ends with ExpectAllGivenBack. Objects and lists sit in an inner block or loop
// body so that they are released before that final count. IdList and ProviderList free what an
// enumeration returned, and Calls() wraps the methods so that failure tests can loop over them.
// kData is the sample that several tests share, and their expected tables repeat its values in the
// same order.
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

// What EnumDigitalIds handed out, freed as the caller must.
struct IdList {
    // Starts at -1 so that a call that leaves the count alone cannot pass for an empty list.
    // Free() does nothing for -1 as well.
    int32_t count = -1;
    BSTR* subjects = nullptr;
    BSTR* issuers = nullptr;
    BSTR* serials = nullptr;
    IDigitalIdDate** dates = nullptr;

    // Writes straight into the members, so call Free() before a second Fetch, or the pointers of
    // the first one are lost.
    HRESULT Fetch(IDigitalIdStore* store) { return store->EnumDigitalIds(&count, &subjects, &issuers, &serials, &dates); }
    // Frees the elements before the arrays, because the arrays hold the pointers to them. There is
    // no destructor, so each user has to call this before the allocation counts are checked.
    void Free() {
        for (int32_t k = 0; k < count; ++k) {
            SysFreeString(subjects[k]);
            SysFreeString(issuers[k]);
            SysFreeString(serials[k]);
            // The dates are COM objects and are given back by Release; only the array that lists
            // them is task memory.
            dates[k]->Release();
        }
        // An empty or failed enumeration is expected to return null arrays, so there is nothing to
        // free when the count is not positive.
        if (count > 0) {
            CoTaskMemFree(subjects);
            CoTaskMemFree(issuers);
            CoTaskMemFree(serials);
            CoTaskMemFree(dates);
        }
        // Makes a second Free() harmless: the array pointers keep their old values, but with a
        // count of 0 they are not read again.
        count = 0;
    }
};

// Holds the result of EnumProviders: an array of pointers, each to a record in its own task memory
// block that owns two strings. Three providers therefore come to four blocks and six strings. As
// with IdList, the user calls Free().
struct ProviderList {
    int32_t count = -1;
    ProviderInfo** records = nullptr;

    HRESULT Fetch(IProviderCatalog* catalog) { return catalog->EnumProviders(&count, &records); }
    void Free() {
        for (int32_t i = 0; i < count; ++i) {
            // The strings go first, since the record that points to them is freed right after.
            SysFreeString(records[i]->displayName);
            SysFreeString(records[i]->providerName);
            CoTaskMemFree(records[i]);
        }
        if (count > 0) CoTaskMemFree(records);
        count = 0;
    }
};

// Reads one part of a date through a pointer to its getter, so year, month and day share the same
// status check. The -1 shows up in the caller's comparison if the getter writes nothing.
int32_t Get(IDigitalIdDate* date, HRESULT (STDMETHODCALLTYPE IDigitalIdDate::*part)(int32_t*)) {
    int32_t value = -1;
    EXPECT_EQ((date->*part)(&value), S_OK);
    return value;
}

// Every method the module calls, each cleaning up after itself; on failure the outputs must be
// empty. CheckTimeServer asks for a server that kData judges usable.
struct Call {
    // Serves as a key as well as a label: it goes into the "fail" list of the data, is compared
    // with the method names of the malformed cases, and its prefix marks creations. It must match
    // the name that the components use.
    const char* method;
    // Gets both objects, and each entry uses the one it needs; the creation entries ignore both
    // and make their own. The HRESULT is returned unjudged, because whether a failure is right
    // depends on the test.
    std::function<HRESULT(IDigitalIdStore*, IProviderCatalog*)> run;
};

// Checks the first ID of kData. Both outputs start at 7, which is neither verdict, so the 0
// expected after a failure must have been written by the call. The verdict on success is left to
// other tests.
HRESULT CheckAda(IDigitalIdStore* store) {
    BSTR s = SysAllocString(u"Ada Example"), i = SysAllocString(u"Example CA"), n = SysAllocString(u"01A2");
    int32_t usable = 7, reserved = 7;
    const HRESULT hr = store->CheckDigitalId(s, i, n, &usable, &reserved);
    if (FAILED(hr)) {
        EXPECT_EQ(usable, 0);
    }
    // The three strings stay with the caller whether or not the call succeeded.
    SysFreeString(s);
    SysFreeString(i);
    SysFreeString(n);
    return hr;
}

// Returns the same static vector each time, so the address of an entry identifies it across calls;
// the fail-list test relies on that when it compares &call with &failing.
const std::vector<Call>& Calls() {
    static const std::vector<Call> calls = {
        {"CreateDigitalIdStore",
         [](IDigitalIdStore*, IProviderCatalog*) {
             Ref<IDigitalIdStore> store;
             // Goes through the registered class, as the module does. The Ref releases the new
             // object when the lambda returns, so only the status gets out.
             const HRESULT hr = CoCreateInstance(CLSID_DigitalIdStore, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_IDigitalIdStore, store.Out());
             if (FAILED(hr)) {
        EXPECT_EQ(store.get(), nullptr);
    }
             return hr;
         }},
        {"EnumDigitalIds",
         [](IDigitalIdStore* store, IProviderCatalog*) {
             IdList ids;
             const HRESULT hr = ids.Fetch(store);
             if (FAILED(hr)) {
                 EXPECT_EQ(ids.count, 0);
                 EXPECT_EQ(ids.subjects, nullptr);
                 EXPECT_EQ(ids.dates, nullptr);
             }
             // Also runs after a failure, where the expected count of 0 makes it do nothing.
             ids.Free();
             return hr;
         }},
        {"CheckDigitalId", [](IDigitalIdStore* store, IProviderCatalog*) { return CheckAda(store); }},
        {"CheckTimeServer",
         [](IDigitalIdStore* store, IProviderCatalog*) {
             BSTR name = SysAllocString(u"tsa.example.test");
             Ref<IUnknown> result;
             const HRESULT hr = store->CheckTimeServer(name, 0, result.Put());
             // A call that fails for lack of data must leave no result object. This differs from a
             // verdict of "not usable", which is a failure code too but comes with an object, as
             // the time server test shows.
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
             // The record belongs to the caller and only its two strings are allocated by the
             // call, so there is no CoTaskMemFree here.
             ProviderInfo info{};
             const HRESULT hr = catalog->GetDefaultProvider(&info);
             if (SUCCEEDED(hr)) {
                 SysFreeString(info.providerName);
                 SysFreeString(info.displayName);
             }
             return hr;
         }},
        {"IsSameProvider",
         [](IDigitalIdStore*, IProviderCatalog* catalog) {
             ProviderInfo a{}, b{};
             // Both records point to one string, so it is freed once, through the first record.
             a.providerName = b.providerName = SysAllocString(u"Same");
             int32_t same = 0;
             const HRESULT hr = catalog->IsSameProvider(&a, &b, &same);
             EXPECT_EQ(same, SUCCEEDED(hr) ? 1 : 0);
             SysFreeString(a.providerName);
             return hr;
         }},
    };
    return calls;
}

// Compares the first six characters, which picks out CreateDigitalIdStore and
// CreateProviderCatalog. Tests use it because creations follow other rules: they succeed even when
// the data file cannot be read.
bool IsCreation(const Call& call) { return std::strncmp(call.method, "Create", 6) == 0; }

}  // namespace

TEST_F(ComponentsTest, StoreListsAndChecksIdsAndTheCallerGetsEverythingBack) {
    SetData(kData);
    {
        Ref<IDigitalIdStore> store = CreateStore();
        // Stops the test here, since the calls below go through the pointer.
        ASSERT_NE(store.get(), nullptr);
        IdList ids;
        ASSERT_EQ(ids.Fetch(store.get()), S_OK);
        ASSERT_EQ(ids.count, 3);
        // Handed out: 3 x 3 strings, four arrays, three date objects beside the store.
        EXPECT_EQ(Alive(VN_COUNT_BSTR), 9);
        EXPECT_EQ(Alive(VN_COUNT_TASKMEM), 4);
        EXPECT_EQ(Alive(VN_COUNT_COMOBJECT), 4);

        struct Expected {
            const char* subject;
            const char* issuer;
            const char* serial;
            int32_t year, month, day;
            int32_t usable;
        };
        // Same order as in kData. The third entry has no "usable" key there and is still expected
        // to be usable, so a missing key counts as true. Its date, 30 February, shows that the day
        // is not checked against the calendar.
        const Expected expected[] = {{"Ada Example", "Example CA", "01A2", 2029, 6, 15, 1},
                                     {"Bo Expired", "Example CA", "01A3", 2021, 1, 5, 0},
                                     {"Cy Leap", "Other CA", "7F", 2029, 2, 30, 1}};  // handed over as written
        for (int32_t k = 0; k < ids.count; ++k) {
            SCOPED_TRACE(expected[k].subject);
            EXPECT_EQ(Narrow(ids.subjects[k]), expected[k].subject);
            EXPECT_EQ(Narrow(ids.issuers[k]), expected[k].issuer);
            EXPECT_EQ(Narrow(ids.serials[k]), expected[k].serial);
            EXPECT_EQ(Get(ids.dates[k], &IDigitalIdDate::GetYear), expected[k].year);
            EXPECT_EQ(Get(ids.dates[k], &IDigitalIdDate::GetMonth), expected[k].month);
            EXPECT_EQ(Get(ids.dates[k], &IDigitalIdDate::GetDay), expected[k].day);
            int32_t usable = -1, reserved = -1;
            // Hands the enumerated strings back as they came, so listing and lookup must agree on
            // the text. This has to happen before ids.Free(), which takes those strings away.
            EXPECT_EQ(store->CheckDigitalId(ids.subjects[k], ids.issuers[k], ids.serials[k], &usable, &reserved), S_OK);
            EXPECT_EQ(usable, expected[k].usable);
        }
        ids.Free();

        // An ID the store does not know is a successful check that says not usable; the second
        // out parameter may be left out.
        BSTR s = SysAllocString(u"Ada Example"), i = SysAllocString(u"Example CA"), n = SysAllocString(u"FFFF");
        // Begins at 7 so that the 0 below must come from the call. Subject and issuer are those of
        // Ada and only the serial number differs, so matching two of the three is not enough.
        int32_t usable = 7;
        EXPECT_EQ(store->CheckDigitalId(s, i, n, &usable, nullptr), S_OK);
        EXPECT_EQ(usable, 0);
        SysFreeString(s);
        SysFreeString(i);
        SysFreeString(n);
    }
    // Stands outside the block because the store is released only when its Ref is destroyed at the
    // closing brace.
    ExpectAllGivenBack();
}

TEST_F(ComponentsTest, CatalogListsProvidersInFileOrderAndKnowsItsDefault) {
    SetData(kData);
    {
        Ref<IProviderCatalog> catalog = CreateCatalog();
        ASSERT_NE(catalog.get(), nullptr);
        ProviderList list;
        ASSERT_EQ(list.Fetch(catalog.get()), S_OK);
        ASSERT_EQ(list.count, 3);
        // Two strings for each of three records make 6; three records and the array that points to
        // them make 4 blocks of task memory.
        EXPECT_EQ(Alive(VN_COUNT_BSTR), 6);
        EXPECT_EQ(Alive(VN_COUNT_TASKMEM), 4);

        struct Expected {
            uint32_t type;
            const char* name;
            uint32_t algorithm;
            const char* display;
            int32_t min, max, def;
        };
        const Expected expected[] = {{1, "Fixture Base Provider", 26625, "RC4 basic", 40, 56, 40},
                                     {1, "Fixture Enhanced Provider", 26625, "RC4 enhanced", 40, 128, 128},
                                     {24, "Fixture AES Provider", 26128, "AES", 128, 256, 256}};
        const BYTE zeros[8] = {};
        for (int32_t i = 0; i < list.count; ++i) {
            const ProviderInfo& p = *list.records[i];
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(std::memcmp(p.reserved, zeros, 8), 0);
            EXPECT_EQ(p.providerType, expected[i].type);
            EXPECT_EQ(Narrow(p.providerName), expected[i].name);
            EXPECT_EQ(p.algorithmId, expected[i].algorithm);
            EXPECT_EQ(Narrow(p.displayName), expected[i].display);
            EXPECT_EQ(p.minKeyLength, expected[i].min);
            EXPECT_EQ(p.maxKeyLength, expected[i].max);
            EXPECT_EQ(p.defaultKeyLength, expected[i].def);
        }

        ProviderInfo def;
        // Fills the record with a nonzero pattern, so the zero reserved bytes and the values
        // checked below can only come from the call.
        std::memset(&def, 0xCD, sizeof def);
        ASSERT_EQ(catalog->GetDefaultProvider(&def), S_OK);
        EXPECT_EQ(std::memcmp(def.reserved, zeros, 8), 0);
        // The second provider is the one marked "default" in kData, so simply taking the first
        // would fail here.
        EXPECT_EQ(Narrow(def.providerName), "Fixture Enhanced Provider");
        EXPECT_EQ(Narrow(def.displayName), "RC4 enhanced");
        EXPECT_EQ(def.defaultKeyLength, 128);

        for (int32_t i = 0; i < list.count; ++i) {
            int32_t same = -1;
            // The list and the default hold separate copies of their strings, so equality has to
            // come from the text and not from the pointers. Only index 1, the enhanced provider,
            // may match.
            EXPECT_EQ(catalog->IsSameProvider(list.records[i], &def, &same), S_OK);
            EXPECT_EQ(same, i == 1 ? 1 : 0) << i;
        }
        // Name, type and algorithm decide; the display text does not.
        const std::function<void(ProviderInfo&)> changes[] = {
            [](ProviderInfo& p) { p.providerType = 2; }, [](ProviderInfo& p) { p.algorithmId = 1; },
            [&](ProviderInfo& p) { p.providerName = list.records[0]->providerName; },
            [&](ProviderInfo& p) { p.displayName = list.records[0]->displayName; }};
        for (size_t c = 0; c < 4; ++c) {
            // A shallow copy that borrows the strings of def, and in two of the changes one from
            // the first list record. It is not freed itself, and def and list must outlive this
            // loop.
            ProviderInfo other = def;
            changes[c](other);
            int32_t same = -1;
            EXPECT_EQ(catalog->IsSameProvider(&other, &def, &same), S_OK);
            // Change 3 swaps only the display name, so it is the one that still gives 1. For
            // example, change 0 turns type 1 into 2 and must give 0.
            EXPECT_EQ(same, c == 3 ? 1 : 0) << "change " << c;
        }
        SysFreeString(def.providerName);
        SysFreeString(def.displayName);
        list.Free();
    }
    ExpectAllGivenBack();
}

TEST_F(ComponentsTest, EmptyDataGivesEmptyListsWithoutArraysAndNoDefault) {
    // An object without any of the sections is valid data: the calls succeed with nothing to list,
    // unlike the malformed files in later tests.
    SetData("{}");
    {
        Ref<IDigitalIdStore> store = CreateStore();
        Ref<IProviderCatalog> catalog = CreateCatalog();
        IdList ids;
        ids.subjects = reinterpret_cast<BSTR*>(&ids);  // must be overwritten
        ASSERT_EQ(ids.Fetch(store.get()), S_OK);
        EXPECT_EQ(ids.count, 0);
        EXPECT_EQ(ids.subjects, nullptr);
        EXPECT_EQ(ids.issuers, nullptr);
        EXPECT_EQ(ids.serials, nullptr);
        EXPECT_EQ(ids.dates, nullptr);

        ProviderList list;
        ASSERT_EQ(list.Fetch(catalog.get()), S_OK);
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(list.records, nullptr);
        ProviderInfo def{};
        // With no provider marked there is nothing to return, and this is reported as a failure.
        // The name must stay null, as a caller does not free strings after a failed call.
        EXPECT_LT(catalog->GetDefaultProvider(&def), 0);
        EXPECT_EQ(def.providerName, nullptr);
    }
    ExpectAllGivenBack();
}

TEST_F(ComponentsTest, EachCreationIsAFreshObjectAnsweringOnlyItsOwnInterface) {
    SetData(kData);
    const std::u16string path = (BinDir() / "VnDigitalIdStore.dll").u16string();
    // This handle keeps the library loaded to the end of the test, so the function pointer taken
    // from it stays valid after the last object is gone. The path is the registered one, so the
    // created objects come from this same module.
    HMODULE library = LoadLibraryW(path.c_str());
    ASSERT_NE(library, nullptr);
    auto canUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")));
    ASSERT_NE(canUnloadNow, nullptr);
    {
        Ref<IDigitalIdStore> first = CreateStore(), second = CreateStore();
        Ref<IProviderCatalog> catalog = CreateCatalog();
        ASSERT_NE(first.get(), nullptr);
        EXPECT_NE(first.get(), second.get());
        // S_FALSE means the library must stay, here because two stores from it are alive.
        EXPECT_EQ(canUnloadNow(), S_FALSE);

        Ref<IUnknown> unknown;
        // A successful QueryInterface adds a reference, which the Ref gives back at the end of the
        // block.
        EXPECT_EQ(first->QueryInterface(IID_IUnknown, unknown.Out()), S_OK);
        // Points the variable at itself merely to make it non-null; a refused query has to
        // overwrite it with null.
        void* other = &other;
        EXPECT_EQ(first->QueryInterface(IID_IProviderCatalog, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        other = &other;
        EXPECT_EQ(catalog->QueryInterface(IID_IDigitalIdStore, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);

        // The slots the module never calls are placeholders.
        EXPECT_EQ(first->Reserved5(), E_NOTIMPL);
        EXPECT_EQ(first->Reserved6(), E_NOTIMPL);
        EXPECT_EQ(catalog->Reserved3(), E_NOTIMPL);
        EXPECT_EQ(catalog->Reserved4(), E_NOTIMPL);
    }
    // With all references released the library may go. FreeLibrary has to come after this call,
    // because the function lives in the library.
    EXPECT_EQ(canUnloadNow(), S_OK);
    FreeLibrary(library);
    ExpectAllGivenBack();
}

TEST_F(ComponentsTest, RegistrationNamesTheLibraryItself) {
    const struct {
        const char* library;
        CLSID clsid;
        const char16_t* key;
    } cases[] = {
        {"VnDigitalIdStore.dll", CLSID_DigitalIdStore,
         u"Software\\Classes\\CLSID\\{46BFCC8B-D25B-4A00-842A-99C17C4DA3A2}\\InprocServer32"},
        {"VnProviderCatalog.dll", CLSID_ProviderCatalog,
         u"Software\\Classes\\CLSID\\{A746B08D-3E25-4C93-8BEB-CAC8208AEC62}\\InprocServer32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        // The empty value name selects the default value of the key, which holds the library path.
        const RegData server = ReadReg(HKEY_LOCAL_MACHINE, c.key, u"");
        ASSERT_TRUE(server.found);
        EXPECT_EQ(server.type, DWORD(REG_SZ));
        // The value is raw bytes of two-byte characters. It must hold at least one character and
        // an even number of bytes before it is copied, or the division below would drop a byte.
        ASSERT_GE(server.bytes.size(), 2u);
        ASSERT_EQ(server.bytes.size() % 2, 0u);
        std::u16string path(server.bytes.size() / 2, u'\0');
        std::memcpy(path.data(), server.bytes.data(), server.bytes.size());
        EXPECT_EQ(path.back(), u'\0') << "the terminator is counted";
        // The stored terminator would otherwise become part of the path and the file would not be
        // found.
        path.pop_back();
        for (char16_t& c : path)
            if (c == u'\\') c = u'/';  // the platform writes paths with backslashes
        EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(path), BinDir() / c.library));

        const RegData model = ReadReg(HKEY_LOCAL_MACHINE, c.key, u"ThreadingModel");
        // Nine letters and the terminator at two bytes each make 20. The length is given
        // explicitly because a plain literal would end at the first zero byte, after one letter.
        EXPECT_EQ(model.bytes, std::string("A\0p\0a\0r\0t\0m\0e\0n\0t\0\0\0", 20));
    }
}

TEST_F(ComponentsTest, UnregisteredClassIsNotRegistered) {
    SetData(kData);
    // Removes the store's class only; the check further down that a catalogue can still be created
    // shows that the other registration is untouched.
    ASSERT_EQ(CallExport("VnDigitalIdStore.dll", "DllUnregisterServer"), S_OK);
    void* store = &store;
    EXPECT_EQ(CoCreateInstance(CLSID_DigitalIdStore, nullptr, CLSCTX_INPROC_SERVER, IID_IDigitalIdStore, &store),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(store, nullptr);
    // The whole class key must be gone, not just its InprocServer32 subkey.
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{46BFCC8B-D25B-4A00-842A-99C17C4DA3A2}"));
    EXPECT_NE(CreateCatalog().get(), nullptr);
    ExpectAllGivenBack();
}

TEST_F(ComponentsTest, UnreadableDataFileFailsEveryCallWithOneLineEach) {
    // A FIFO blocks a plain open and /dev/zero never ends; the size limit is 256 MiB.
    const std::filesystem::path fifo = TempDir() / "fifo.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path huge = WriteFile("huge.json", "{}");
    // Grows the file to 268435457 bytes, one more than the limit named in the expected message, so
    // the boundary itself is tested.
    std::filesystem::resize_file(huge, 256 * 1024 * 1024 + 1);
    const struct {
        const char* name;
        std::optional<std::string> json;  // nothing: the file at `path` is named as it is
        std::filesystem::path path;
        const char* message;
    } cases[] = {
        {"missing", std::nullopt, TempDir() / "absent.json", "no such file"},
        {"FIFO", std::nullopt, fifo, "not a regular file"},
        {"device", std::nullopt, "/dev/zero", "not a regular file"},
        {"too large", std::nullopt, huge, "larger than 268435456 bytes"},
        {"not JSON", std::string(R"({"digitalIds": [)"), {}, "malformed data file"},
        {"not an object", std::string("[1, 2]"), {}, "malformed data file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.json)
            SetData(*c.json);
        else
            SetDataFile(c.path);
        // Both creations must succeed although the data cannot be read, because the calls below go
        // through these pointers.
        Ref<IDigitalIdStore> store = CreateStore();
        Ref<IProviderCatalog> catalog = CreateCatalog();
        // Capturing starts after the creations, so only the lines written by the calls are
        // counted.
        testing::internal::CaptureStderr();
        int calls = 0;
        for (const Call& call : Calls()) {
            if (IsCreation(call)) continue;  // an unreadable file does not stop a creation
            // IsSameProvider has to fail too, although it only compares two records from the
            // caller: any method call reports an unreadable file.
            EXPECT_LT(call.run(store.get(), catalog.get()), 0) << call.method;
            ++calls;
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        // Six of the eight entries in Calls() are not creations, so six line ends are expected:
        // one for each failed call, none missing and none doubled.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), calls) << errors;
        EXPECT_NE(errors.find("digital-ID store: "), std::string::npos) << errors;
        EXPECT_NE(errors.find("provider catalogue: "), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
    ExpectAllGivenBack();
}

TEST_F(ComponentsTest, MalformedEntriesFailTheCallsThatReadThem) {
    // Each case names the call that reads the bad field and the path expected in its message. In
    // the numeric cases 9223372036854775808 is 2^63, one more than the largest signed 64-bit
    // integer, and -9.3e18 is below the smallest, about -9.22e18. The value 1.5 is in range but
    // not whole, and "40" is a string.
    const struct {
        const char* json;
        const char* method;
        const char* where;
    } cases[] = {
        {R"({"digitalIds": {"subject": "A"}})", "EnumDigitalIds", "digitalIds is not an array"},
        {R"({"digitalIds": [{"subject": "A", "date": "15.06.2029"}]})", "EnumDigitalIds", "digitalIds[0].date"},
        {R"({"digitalIds": [{"subject": 5, "date": "2029-06-15"}]})", "CheckDigitalId", "digitalIds[0].subject"},
        {R"({"timeServers": {"otherwise": "no"}})", "CheckTimeServer", "timeServers.otherwise"},
        {R"({"providers": [{"minKeyLength": "40"}]})", "EnumProviders", "providers[0].minKeyLength"},
        // Beyond a 64-bit integer: an error of the field, not a conversion out of range.
        {R"({"providers": [{"maxKeyLength": 1e30}]})", "EnumProviders", "providers[0].maxKeyLength"},
        {R"({"providers": [{"algorithmId": -9.3e18}]})", "EnumProviders", "providers[0].algorithmId"},
        {R"({"providers": [{"providerType": 9223372036854775808}]})", "EnumProviders", "providers[0].providerType"},
        {R"({"providers": [{"defaultKeyLength": 1.5}]})", "EnumProviders", "providers[0].defaultKeyLength"},
        {R"({"providers": [{"default": "yes"}]})", "GetDefaultProvider", "providers[0].default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        SetData(c.json);
        Ref<IDigitalIdStore> store = CreateStore();
        Ref<IProviderCatalog> catalog = CreateCatalog();
        for (const Call& call : Calls()) {
            // Runs just the one call that the case names. The name must match an entry of Calls()
            // exactly, otherwise the case is skipped without checking anything.
            if (std::strcmp(call.method, c.method) != 0) continue;
            testing::internal::CaptureStderr();
            EXPECT_LT(call.run(store.get(), catalog.get()), 0);
            EXPECT_NE(testing::internal::GetCapturedStderr().find(c.where), std::string::npos);
        }
    }
    ExpectAllGivenBack();
}

TEST_F(ComponentsTest, FailListMakesExactlyTheNamedCallFail) {
    std::string data = kData;
    // Inserts right after the opening brace, which is the first character of kData. The text then
    // begins {"fail": ["@"], and goes on with the old members, so the trailing comma is needed.
    data.insert(1, "\"fail\": [\"@\"],");
    for (const Call& failing : Calls()) {
        SCOPED_TRACE(failing.method);
        std::string listed = data;
        // Replaces the first @, which is the placeholder, since the insertion puts it ahead of the
        // rest of the data. For EnumDigitalIds the list becomes ["EnumDigitalIds"].
        listed.replace(listed.find('@'), 1, failing.method);
        SetData(listed);
        testing::internal::CaptureStderr();
        {
            // When a creation is refused, objects made before serve the other calls.
            if (IsCreation(failing)) SetData(kData);
            Ref<IDigitalIdStore> store = CreateStore();
            Ref<IProviderCatalog> catalog = CreateCatalog();
            // Must follow the creations. If a creation is on the list, the two objects above were
            // made from kData, and the creation entry run below now meets the list and is refused.
            SetData(listed);
            // Exactly one entry may fail, the one being listed; comparing addresses works because
            // both loops walk the same static vector.
            for (const Call& call : Calls())
                EXPECT_EQ(call.run(store.get(), catalog.get()) < 0, &call == &failing) << call.method;
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(failing.method), std::string::npos) << errors;
    }
    ExpectAllGivenBack();
}

TEST_F(ComponentsTest, TimeServerVerdictsTellNoServerFromAnEmptyName) {
    const char* const data[] = {
        R"({"timeServers": {"none": false, "otherwise": true,
            "servers": {"": true, "tsa.example.test": true, "down.example.test": false}}})",
        R"({"timeServers": {"none": true}})",
        "{}",
    };
    // The first member is an index into the data array above. In data 0 a listed name takes its
    // own entry whatever its letter case, "elsewhere.test" falls back to "otherwise", and null
    // takes "none". In data 1 only "none" is set, so every named server is refused, and in data 2
    // everything missing counts as false.
    const struct {
        int data;
        const char16_t* server;  // null: no server named
        bool usable;
    } cases[] = {
        {0, nullptr, false},
        {0, u"", true},
        {0, u"tsa.example.test", true},
        {0, u"TSA.Example.TEST", true},
        {0, u"down.example.test", false},
        {0, u"elsewhere.test", true},
        {1, nullptr, true},
        {1, u"", false},
        {1, u"tsa.example.test", false},
        {2, nullptr, false},
        {2, u"", false},
    };
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "data " << c.data << ", server "
                                            << (c.server ? Narrow(c.server, std::char_traits<char16_t>::length(c.server))
                                                         : std::string("(none)")));
            SetData(data[c.data]);
            Ref<IDigitalIdStore> store = CreateStore();
            // Null stands for no server, while SysAllocString of an empty text gives a non-null
            // string of length 0. Data 0 tells them apart: null is refused and the empty name is
            // accepted.
            BSTR name = c.server ? SysAllocString(c.server) : nullptr;
            Ref<IUnknown> result;
            const HRESULT hr = store->CheckTimeServer(name, 0, result.Put());
            // The verdict is the sign of the HRESULT itself; there is no separate output for it.
            EXPECT_EQ(SUCCEEDED(hr), c.usable);
            // Both verdicts come with a result object for the caller to release.
            EXPECT_NE(result.get(), nullptr);
            // SysFreeString accepts null, so the cases without a server need no branch.
            SysFreeString(name);
        }
    }
    ExpectAllGivenBack();
}

TEST_F(ComponentsTest, EachObjectReadsTheDataFileTheUsersBeforeTheMachines) {
    // Builds a file with n IDs, so the number of IDs listed tells which file, and which version of
    // it, was read.
    auto idsJson = [](int n) {
        std::string json = R"({"digitalIds": [)";
        for (int k = 0; k < n; ++k)
            json += std::string(k ? "," : "") + R"({"subject": "S)" + std::to_string(k) +
                    R"(", "issuer": "I", "serialNumber": "N", "date": "2030-01-01"})";
        return json + "]}";
    };
    {
        const std::filesystem::path machine = WriteFile("machine.json", idsJson(1));
        SetDataFile(machine, HKEY_LOCAL_MACHINE);
        // Creates a new store for each reading, because an object keeps the data it was made with
        // and would hide the changes below.
        auto count = [&] {
            Ref<IDigitalIdStore> store = CreateStore();
            IdList ids;
            EXPECT_EQ(ids.Fetch(store.get()), S_OK);
            const int32_t n = ids.count;
            ids.Free();
            return n;
        };
        EXPECT_EQ(count(), 1);
        // The machine's value is still set, so getting 2 instead of 1 shows that the user's value
        // goes first.
        SetDataFile(WriteFile("user.json", idsJson(2)), HKEY_CURRENT_USER);
        EXPECT_EQ(count(), 2);
        // Takes away the user's value only; the next store has to fall back to the machine's file
        // with its single ID.
        DeleteRegValue(HKEY_CURRENT_USER, u"Software\\VnHost\\Components", u"DataFile");
        EXPECT_EQ(count(), 1);
        // Rewrites the file in place and leaves the registry alone, so the new count of 3 can only
        // come from reading the file again.
        WriteFile("machine.json", idsJson(3));
        EXPECT_EQ(count(), 3);
    }
    ExpectAllGivenBack();
}

TEST_F(ComponentsTest, WithoutDataFileTheShippedDemoDataIsUsed) {
    {
        Ref<IDigitalIdStore> store = CreateStore();
        IdList ids;
        ASSERT_EQ(ids.Fetch(store.get()), S_OK);
        // Adds up the 0 or 1 flags, so it ends as the number of usable IDs.
        int usable = 0;
        for (int32_t k = 0; k < ids.count; ++k) {
            int32_t flag = 0;
            EXPECT_EQ(store->CheckDigitalId(ids.subjects[k], ids.issuers[k], ids.serials[k], &flag, nullptr), S_OK);
            usable += flag;
        }
        EXPECT_GE(ids.count, 3);
        // Exactly one demo ID must be unusable. More IDs may be added to the demo data as long as
        // this holds, whereas the number of providers below is fixed at 3.
        EXPECT_EQ(usable, ids.count - 1);
        ids.Free();

        Ref<IProviderCatalog> catalog = CreateCatalog();
        ProviderList list;
        ASSERT_EQ(list.Fetch(catalog.get()), S_OK);
        EXPECT_EQ(list.count, 3);
        list.Free();
        ProviderInfo def{};
        ASSERT_EQ(catalog->GetDefaultProvider(&def), S_OK);
        SysFreeString(def.providerName);
        SysFreeString(def.displayName);
    }
    ExpectAllGivenBack();
}

namespace {

// One ID and one provider, named so that other data of the same size can be made by changing
// letters only.
std::string OneOfEach(const std::string& name) {
    // The name is pasted into the JSON as it is, so it must not contain quotes or backslashes. The
    // ID has no "usable" key and thus counts as usable, and the provider leaves out its numbers,
    // which the calls accept.
    return R"({"digitalIds": [{"subject": ")" + name + R"(", "issuer": "CA", "serialNumber": "01", "date": "2030-01-01"}],
  "providers": [{"providerName": ")" + name + R"(", "default": true}]})";
}

// Looks up a subject with the issuer and serial number that OneOfEach writes, so only the name
// decides. A name that is not in the data gives 0 with S_OK, not an error.
int32_t Usable(IDigitalIdStore* store, const char16_t* subject) {
    BSTR s = SysAllocString(subject), i = SysAllocString(u"CA"), n = SysAllocString(u"01");
    int32_t usable = -1;
    EXPECT_EQ(store->CheckDigitalId(s, i, n, &usable, nullptr), S_OK);
    SysFreeString(s);
    SysFreeString(i);
    SysFreeString(n);
    return usable;
}

std::string FirstSubject(IDigitalIdStore* store) {
    IdList ids;
    EXPECT_EQ(ids.Fetch(store), S_OK);
    // Copies the text before Free() releases the string it comes from. An empty list gives an
    // empty result.
    const std::string subject = ids.count > 0 ? Narrow(ids.subjects[0]) : std::string();
    ids.Free();
    return subject;
}

std::string DefaultName(IProviderCatalog* catalog) {
    ProviderInfo info{};
    // After a failure there are no strings to free, and the empty result cannot equal a name the
    // tests expect.
    if (FAILED(catalog->GetDefaultProvider(&info))) return std::string();
    const std::string name = Narrow(info.providerName);
    SysFreeString(info.providerName);
    SysFreeString(info.displayName);
    return name;
}

}  // namespace

TEST_F(ComponentsTest, AnObjectKeepsItsVersionAndARewriteOfTheSameSizeAndTimeIsSeenByTheNext) {
    SetData(OneOfEach("Ann"));
    // This must be the file that SetData writes, since it is rewritten below without touching the
    // registry.
    const std::filesystem::path file = TempDir() / "data.json";
    {
        Ref<IDigitalIdStore> store = CreateStore();
        Ref<IProviderCatalog> catalog = CreateCatalog();
        EXPECT_EQ(FirstSubject(store.get()), "Ann");

        const auto size = std::filesystem::file_size(file);
        const auto written = std::filesystem::last_write_time(file);
        // "Ann" and "Bob" have the same length, so the size stays the same and only the content
        // changes.
        WriteFile("data.json", OneOfEach("Bob"));
        // Has to come after the write, which sets a new time of its own. With size and time both
        // equal, a check of those two alone would miss the change.
        std::filesystem::last_write_time(file, written);  // as if within one tick of the clock
        ASSERT_EQ(std::filesystem::file_size(file), size);

        // One object serves an enumeration and the checks that follow it.
        EXPECT_EQ(Usable(store.get(), u"Ann"), 1);
        // The catalogue has not been called before the rewrite, so still getting "Ann" shows that
        // an object settles on its data when it is created, not at its first call.
        EXPECT_EQ(DefaultName(catalog.get()), "Ann");

        Ref<IDigitalIdStore> next = CreateStore();
        Ref<IProviderCatalog> nextCatalog = CreateCatalog();
        EXPECT_EQ(FirstSubject(next.get()), "Bob");
        EXPECT_EQ(Usable(next.get(), u"Ann"), 0);
        EXPECT_EQ(Usable(next.get(), u"Bob"), 1);
        EXPECT_EQ(DefaultName(nextCatalog.get()), "Bob");
    }
    ExpectAllGivenBack();
}

TEST_F(ComponentsTest, DataFileMovingToAnotherFileIsSeenByTheNextObject) {
    const std::filesystem::path first = WriteFile("first.json", OneOfEach("Ann"));
    const std::filesystem::path second = WriteFile("second.json", OneOfEach("Bob"));
    // Gives both files the same time, and their sizes are equal too, so only the path and the
    // content tell them apart.
    std::filesystem::last_write_time(second, std::filesystem::last_write_time(first));
    {
        const struct {
            const std::filesystem::path* file;
            const char* name;
        } steps[] = {{&first, "Ann"}, {&second, "Bob"}, {&first, "Ann"}};
        // The third step goes back to the first file, so data kept from the second one must not be
        // served again.
        for (const auto& step : steps) {
            SetDataFile(*step.file);
            Ref<IDigitalIdStore> store = CreateStore();
            Ref<IProviderCatalog> catalog = CreateCatalog();
            EXPECT_EQ(FirstSubject(store.get()), step.name);
            EXPECT_EQ(Usable(store.get(), u"Ann"), std::string(step.name) == "Ann" ? 1 : 0);
            EXPECT_EQ(DefaultName(catalog.get()), step.name);
        }
    }
    ExpectAllGivenBack();
}

TEST_F(ComponentsTest, AnUnchangedBadFileReportsOnEveryCall) {
    // The first text is cut off and cannot be parsed at all; the second parses, but its subject is
    // a number. Both kinds of error must be reported each time.
    const char* const files[] = {R"({"digitalIds": [)", R"({"digitalIds": [{"subject": 5, "date": "2029-06-15"}]})"};
    for (const char* json : files) {
        SCOPED_TRACE(json);
        SetData(json);
        Ref<IDigitalIdStore> store = CreateStore();
        testing::internal::CaptureStderr();
        // Calls the same object three times on an unchanged file. Each call must fail and write
        // its own line, so an error that is remembered still has to be reported.
        for (int k = 0; k < 3; ++k) EXPECT_LT(CheckAda(store.get()), 0);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3) << errors;
    }
    ExpectAllGivenBack();
}
