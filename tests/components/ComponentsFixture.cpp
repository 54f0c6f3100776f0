/*
 * Prepares COM for each component test and offers the helpers that name a data file and create the
 * objects. SetUp registers both libraries through their own exports, which the creations rely on,
 * and starts the accounting only afterwards. SetData writes the text to one file and lets
 * SetDataFile enter its path in the registry, so it has to run before the creation that should see
 * it.
 */
#include "ComponentsFixture.h"

#include <cstdlib>

namespace fs = std::filesystem;

std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string Narrow(const OLECHAR* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) out.push_back(text[i] < 0x80 ? char(text[i]) : '?');
    return out;
}

// Null becomes "(null)", so a missing string differs from an empty one in messages.
std::string Narrow(BSTR text) { return text ? Narrow(text, SysStringLen(text)) : std::string("(null)"); }

HRESULT ComponentsTest::CallExport(const char* library, const char* function) {
    const std::u16string path = (BinDir() / library).u16string();
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) return E_FAIL;
    auto call = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(module, function)));
    const HRESULT hr = call ? call() : E_FAIL;
    FreeLibrary(module);
    return hr;
}

void ComponentsTest::SetUp() {
    IsolatedTest::SetUp();
    ASSERT_NE(std::getenv("VN_BIN_DIR"), nullptr) << "VN_BIN_DIR is not set (run through ctest)";
    fs::create_directories(RegistryDir());
    CoInitialize(nullptr);
    ASSERT_EQ(CallExport("VnDigitalIdStore.dll", "DllRegisterServer"), S_OK);
    ASSERT_EQ(CallExport("VnProviderCatalog.dll", "DllRegisterServer"), S_OK);
    StartAccounting();
}

void ComponentsTest::TearDown() {
    // Unused libraries are unloaded while COM is still initialised.
    CoFreeUnusedLibraries();
    CoUninitialize();
    IsolatedTest::TearDown();
}

void ComponentsTest::SetDataFile(const fs::path& file, HKEY root) {
    SetRegString(root, u"Software\\VnHost\\Components", u"DataFile", file.u16string());
}

void ComponentsTest::SetData(const std::string& json, HKEY root) { SetDataFile(WriteFile("data.json", json), root); }

Ref<IDigitalIdStore> ComponentsTest::CreateStore() {
    Ref<IDigitalIdStore> store;
    EXPECT_EQ(CoCreateInstance(CLSID_DigitalIdStore, nullptr, CLSCTX_INPROC_SERVER, IID_IDigitalIdStore, store.Out()),
              S_OK);
    // Null after a failed creation, as the expectation does not stop the test.
    return store;
}

Ref<IProviderCatalog> ComponentsTest::CreateCatalog() {
    Ref<IProviderCatalog> catalog;
    EXPECT_EQ(
        CoCreateInstance(CLSID_ProviderCatalog, nullptr, CLSCTX_INPROC_SERVER, IID_IProviderCatalog, catalog.Out()),
        S_OK);
    return catalog;
}
