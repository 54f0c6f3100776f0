#include "ComponentsFixture.h"

#include <cstdlib>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string Narrow(const OLECHAR* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) out.push_back(text[i] < 0x80 ? char(text[i]) : '?');
    return out;
}

std::string Narrow(BSTR text) { return text ? Narrow(text, SysStringLen(text)) : std::string("(null)"); }

void SetRegString(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& text) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             DWORD((text.size() + 1) * sizeof(OLECHAR))),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

void DeleteRegValue(HKEY root, const std::u16string& key, const std::u16string& name) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
    RegDeleteValueW(h, name.c_str());
    RegCloseKey(h);
}

RegData ReadReg(HKEY root, const std::u16string& key, const std::u16string& name) {
    RegData data;
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return data;
    DWORD size = 0;
    if (RegQueryValueExW(h, name.c_str(), nullptr, &data.type, nullptr, &size) == ERROR_SUCCESS) {
        data.bytes.resize(size);
        data.found = RegQueryValueExW(h, name.c_str(), nullptr, &data.type,
                                      reinterpret_cast<BYTE*>(data.bytes.data()), &size) == ERROR_SUCCESS;
        data.bytes.resize(size);
    }
    RegCloseKey(h);
    return data;
}

bool RegKeyExists(HKEY root, const std::u16string& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

fs::path ComponentsTest::BinDir() {
    const char* dir = std::getenv("VN_BIN_DIR");
    return dir ? fs::path(dir) : fs::path();
}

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
    ASSERT_FALSE(BinDir().empty()) << "VN_BIN_DIR is not set (run through ctest)";
    std::random_device random;
    m_tempDir = fs::temp_directory_path() / ("vncomponents-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(m_tempDir / "registry");
    setenv("VN_REGISTRY_DIR", (m_tempDir / "registry").c_str(), 1);
    CoInitialize(nullptr);
    ASSERT_EQ(CallExport("VnDigitalIdStore.dll", "DllRegisterServer"), S_OK);
    ASSERT_EQ(CallExport("VnProviderCatalog.dll", "DllRegisterServer"), S_OK);
    m_before = VnAccountingSnapshot();
}

void ComponentsTest::TearDown() {
    CoFreeUnusedLibraries();
    CoUninitialize();
    unsetenv("VN_REGISTRY_DIR");
    std::error_code ignored;
    fs::remove_all(m_tempDir, ignored);
}

fs::path ComponentsTest::WriteFile(const std::string& name, const std::string& bytes) {
    const fs::path path = m_tempDir / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

void ComponentsTest::SetDataFile(const fs::path& file, HKEY root) {
    SetRegString(root, u"Software\\VnHost\\Components", u"DataFile", file.u16string());
}

void ComponentsTest::SetData(const std::string& json, HKEY root) { SetDataFile(WriteFile("data.json", json), root); }

Ref<IDigitalIdStore> ComponentsTest::CreateStore() {
    Ref<IDigitalIdStore> store;
    EXPECT_EQ(CoCreateInstance(CLSID_DigitalIdStore, nullptr, CLSCTX_INPROC_SERVER, IID_IDigitalIdStore, store.Out()),
              S_OK);
    return store;
}

Ref<IProviderCatalog> ComponentsTest::CreateCatalog() {
    Ref<IProviderCatalog> catalog;
    EXPECT_EQ(
        CoCreateInstance(CLSID_ProviderCatalog, nullptr, CLSCTX_INPROC_SERVER, IID_IProviderCatalog, catalog.Out()),
        S_OK);
    return catalog;
}

void ComponentsTest::ExpectAllGivenBack() const {
    for (VnCounter counter : {VN_COUNT_BSTR, VN_COUNT_TASKMEM, VN_COUNT_COMOBJECT})
        EXPECT_EQ(Alive(counter), 0) << VnAccountingName(counter);
}
