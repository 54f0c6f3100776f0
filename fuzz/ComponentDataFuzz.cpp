// Arbitrary bytes as the components' data file, through every method of one component (the build
// compiles this once with the store, once with the catalogue). After each input everything handed
// out has been given back: no counted string, task memory or component object is left alive.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <SecurityComponents.h>
#include <vnwin32/windows.h>

VN_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
VN_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow();

namespace {

// Set once by LLVMFuzzerInitialize, which also stores it in the registry; each input then
// overwrites the file at this path.
std::string s_path;

// Ends the process with abort, so the fuzzer records the current input as a crash; the message on
// stderr tells which rule was broken.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_components: %s\n", what);
        abort();
    }
}

// Asks the library's own entry point for the factory, so no class registration is needed. The
// caller owns the one reference returned. Null means creation failed, which is accepted as long as
// the result code says so too.
template <class Interface>
Interface* Create(REFCLSID clsid, REFIID iid) {
    IClassFactory* factory = nullptr;
    Check(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK, "no factory");
    Interface* object = nullptr;
    const HRESULT hr = factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
    factory->Release();
    Check(SUCCEEDED(hr) == (object != nullptr), "creation result and object disagree");
    return object;
}

#ifdef VN_FUZZ_STORE
void Exercise() {
    IDigitalIdStore* store = Create<IDigitalIdStore>(CLSID_DigitalIdStore, IID_IDigitalIdStore);
    if (!store) return;
    // Starts at -1, a value neither branch below accepts, so a call that leaves the count
    // unwritten is caught whether it succeeds or fails.
    int32_t count = -1;
    BSTR *subjects = nullptr, *issuers = nullptr, *serials = nullptr;
    IDigitalIdDate** dates = nullptr;
    if (SUCCEEDED(store->EnumDigitalIds(&count, &subjects, &issuers, &serials, &dates))) {
        Check(count >= 0 && (count == 0) == (subjects == nullptr), "count and arrays disagree");
        for (int32_t i = 0; i < count; ++i) {
            int32_t year = 0, month = 0, day = 0;
            dates[i]->GetYear(&year);
            dates[i]->GetMonth(&month);
            dates[i]->GetDay(&day);
            int32_t usable = -1, reserved = -1;
            // The result is ignored: for arbitrary data either outcome is acceptable, and only a
            // crash or a leak counts.
            store->CheckDigitalId(subjects[i], issuers[i], serials[i], &usable, &reserved);
        }
        // The strings and dates go before the arrays, which hold the only pointers to them.
        for (int32_t i = 0; i < count; ++i) {
            SysFreeString(subjects[i]);
            SysFreeString(issuers[i]);
            SysFreeString(serials[i]);
            dates[i]->Release();
        }
        CoTaskMemFree(subjects);
        CoTaskMemFree(issuers);
        CoTaskMemFree(serials);
        CoTaskMemFree(dates);
    } else {
        Check(count == 0 && subjects == nullptr && dates == nullptr, "a failed call left its outputs");
    }
    int32_t usable = -1;
    store->CheckDigitalId(nullptr, nullptr, nullptr, &usable, nullptr);
    BSTR empty = SysAllocString(u"");
    BSTR named = SysAllocString(u"tsa.example.test");
    // Null, empty and non-empty names are three different inputs; BSTR(nullptr) gives the list a
    // single element type.
    for (BSTR server : {BSTR(nullptr), empty, named}) {
        IUnknown* result = nullptr;
        const HRESULT hr = store->CheckTimeServer(server, 0, &result);
        Check(hr == S_OK || hr == E_FAIL, "unexpected time-server result");
        if (result) result->Release();
    }
    SysFreeString(empty);
    SysFreeString(named);
    store->Release();
}
#else
// Frees the strings but not the record, because it serves both the task-memory records and the
// ProviderInfo on the stack in Exercise.
void FreeProvider(ProviderInfo* p) {
    SysFreeString(p->providerName);
    SysFreeString(p->displayName);
}

void Exercise() {
    IProviderCatalog* catalog = Create<IProviderCatalog>(CLSID_ProviderCatalog, IID_IProviderCatalog);
    if (!catalog) return;
    int32_t count = -1;
    ProviderInfo** records = nullptr;
    if (SUCCEEDED(catalog->EnumProviders(&count, &records))) {
        Check(count >= 0 && (count == 0) == (records == nullptr), "count and array disagree");
        for (int32_t i = 0; i < count; ++i) {
            int32_t same = -1;
            // Pairs each record with its mirror: for three records (0,2), (1,1), (2,0), so both
            // orders and a self-comparison occur. Freeing must wait for the next loop, since the
            // last step still reads record 0.
            catalog->IsSameProvider(records[i], records[count - 1 - i], &same);
        }
        for (int32_t i = 0; i < count; ++i) {
            FreeProvider(records[i]);
            CoTaskMemFree(records[i]);
        }
        CoTaskMemFree(records);
    } else {
        Check(count == 0 && records == nullptr, "a failed call left its outputs");
    }
    ProviderInfo info{};
    if (SUCCEEDED(catalog->GetDefaultProvider(&info))) FreeProvider(&info);
    catalog->Release();
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/fuzz-components-XXXXXX";
    if (!mkdtemp(folder)) abort();
    setenv("VN_REGISTRY_DIR", (std::string(folder) + "/registry").c_str(), 1);
    s_path = std::string(folder) + "/data.json";
    // Widening char by char is enough because the path is plain ASCII.
    const std::u16string wide(s_path.begin(), s_path.end());
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\VnHost\\Components", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        abort();
    // The size is in bytes and counts the terminator: a path of 37 characters is stored as 38 * 2
    // = 76 bytes.
    RegSetValueExW(key, u"DataFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // O_TRUNC removes the previous input, so a shorter one is not followed by old bytes.
    const int fd = open(s_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) abort();
    // write may take only part of the data, so the loop goes on from what is done; an empty input
    // skips it and leaves an empty file.
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
    close(fd);

    Exercise();
    // The counts must return to zero after every input, so a leak is reported against the input
    // that caused it.
    for (int c : {VN_COUNT_BSTR, VN_COUNT_TASKMEM, VN_COUNT_COMOBJECT}) Check(VnAccountingGet(c) == 0, VnAccountingName(c));
    Check(DllCanUnloadNow() == S_OK, "the library cannot unload");
    return 0;
}
