#include "FakeHost.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <SecurityComponents.h>
#include <afxwin.h>
#include <vnwin32/utf.h>
#include <vnuser.h>

namespace {

std::filesystem::path BinDir() {
    const char* bin = std::getenv("VN_BIN_DIR");
    return bin ? std::filesystem::path(bin) : std::filesystem::current_path();
}

std::u16string PathU16(const std::filesystem::path& p) { return U16(p.string()); }

void RegisterComponent(const char* fileName) {
    const std::filesystem::path path = BinDir() / fileName;
    if (!std::filesystem::exists(path)) return;  // not built: creating it then fails as unregistered
    HMODULE library = LoadLibraryW(PathU16(path).c_str());
    ASSERT_NE(library, nullptr) << "cannot load " << path;
    auto reg =
        reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(library, "DllRegisterServer")));
    EXPECT_NE(reg, nullptr) << path << " has no DllRegisterServer";
    if (reg) {
        EXPECT_GE(reg(), 0) << "DllRegisterServer failed for " << path;
    }
    FreeLibrary(library);
}

// Ends modal dialogs that a failed test left open, innermost first.
void CloseOpenDialogs() {
    for (int guard = 0; guard < 8; ++guard) {
        HWND open = vnui::ActiveModalDialog();
        if (!open) return;
        if (auto* dialog = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(open))) dialog->EndDialog(IDCANCEL);
        vnui::ProcessEvents();
    }
}

}  // namespace

void FakeHostTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vnhost-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_tempDir = pattern;
    std::filesystem::create_directories(m_tempDir / "registry");
    setenv("VN_REGISTRY_DIR", (m_tempDir / "registry").c_str(), 1);

    vnhost::ResetHost();
    RegisterComponent("VnDigitalIdStore.dll");
    RegisterComponent("VnProviderCatalog.dll");
    SetComponentData("{}");

    vnui::SetUnattended(true);
    vnui::ClearMessageBoxes();
    VnShellSetRecording(TRUE);
    VnShellClearRecords();
    vnhost::ClearRecords();
    m_before = VnAccountingSnapshot();
}

void FakeHostTest::TearDown() {
    CloseOpenDialogs();
    if (m_resources) {
        FreeLibrary(m_resources);
        m_resources = nullptr;
    }
    CoFreeUnusedLibraries();
    if (m_checkAccounting) {
        const VnAccounting after = VnAccountingSnapshot();
        for (int c : {VN_COUNT_BSTR, VN_COUNT_TASKMEM, VN_COUNT_COMOBJECT, VN_COUNT_SECPARAMS, VN_COUNT_LIBRARY,
                      VN_COUNT_HOSTSTRING})
            EXPECT_EQ(after.counts[c], m_before.counts[c]) << "accounting counter \"" << VnAccountingName(c)
                                                           << "\" is not back where the test started";
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_tempDir, ignored);
}

void FakeHostTest::SetComponentData(const std::string& json) {
    const std::filesystem::path path = WriteFile("components.json", json);
    SetRegistryString(HKEY_CURRENT_USER, u"Software\\VnHost\\Components", u"DataFile", PathU16(path));
}

void FakeHostTest::UnregisterComponent(const CLSID& clsid) {
    WCHAR guid[40] = {};
    ASSERT_GT(StringFromGUID2(clsid, guid, 40), 0);
    const std::u16string key = std::u16string(u"Software\\Classes\\CLSID\\") + guid;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

void FakeHostTest::SetRegistryString(HKEY root, const std::u16string& key, const std::u16string& value,
                                     const std::u16string& text, DWORD type) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(h, value.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

void FakeHostTest::SetRegistryDword(HKEY root, const std::u16string& key, const std::u16string& value, DWORD data) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(h, value.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

void FakeHostTest::DeleteRegistryValue(HKEY root, const std::u16string& key, const std::u16string& value) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
    RegDeleteValueW(h, value.c_str());
    RegCloseKey(h);
}

FakeHostTest::RegValue FakeHostTest::RegistryValue(HKEY root, const std::u16string& key, const std::u16string& value) {
    RegValue result;
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return result;
    DWORD type = REG_NONE, size = 0;
    if (RegQueryValueExW(h, value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::string bytes(size, '\0');
        if (RegQueryValueExW(h, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size) ==
            ERROR_SUCCESS) {
            bytes.resize(size);
            result.type = type;
            result.bytes = bytes;
        }
    }
    RegCloseKey(h);
    return result;
}

std::u16string FakeHostTest::RegValue::text() const {
    std::u16string s(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(s.data(), bytes.data(), s.size() * sizeof(char16_t));
    if (!s.empty() && s.back() == u'\0') s.pop_back();
    return s;
}

HMODULE FakeHostTest::LoadResourceLibrary() {
    if (!m_resources) m_resources = LoadLibraryW(PathU16(BinDir() / "VnSecOptRes.dll").c_str());
    return m_resources;
}

std::u16string FakeHostTest::ResourceString(UINT id) {
    WCHAR buffer[4096] = {};
    int n = LoadStringW(LoadResourceLibrary(), id, buffer, 4096);
    return std::u16string(buffer, n > 0 ? n : 0);
}

std::filesystem::path FakeHostTest::WriteFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = m_tempDir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::u16string U16(const std::string& utf8) { return vnwin32::toUtf16(utf8); }

std::string U8(const std::u16string& utf16) { return vnwin32::toUtf8(utf16); }
