/*
 * Builds a fresh fake host around each test and takes it down again on top of IsolatedTest, which
 * supplies the temporary folder, the private registry and the leak check. Set-up resets the host,
 * registers the two component libraries, writes their data file and switches message boxes and
 * shell calls to unattended recording. The remaining methods let tests arrange and inspect
 * registry values, component registration and resource strings. Teardown must release what the
 * test left open before the base class compares the accounting counts.
 */
#include "FakeHost.h"

#include <cstring>

#include <SecurityComponents.h>
#include <afxwin.h>
#include <vnwin32/utf.h>
#include <vnuser.h>

namespace {

std::u16string PathU16(const std::filesystem::path& p) { return U16(p.string()); }

// Loads the library, lets it register itself and unloads it again. A failed ASSERT returns from
// this helper only, so SetUp carries on with the next step although the test is already marked as
// failed.
void RegisterComponent(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) return;  // not built: creating it then fails as unregistered
    HMODULE library = LoadLibraryW(PathU16(path).c_str());
    ASSERT_NE(library, nullptr) << "cannot load " << path;
    auto reg =
        reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(library, "DllRegisterServer")));
    EXPECT_NE(reg, nullptr) << path << " has no DllRegisterServer";
    if (reg) {
        // An HRESULT of zero or more means success, so S_FALSE passes as well.
        EXPECT_GE(reg(), 0) << "DllRegisterServer failed for " << path;
    }
    FreeLibrary(library);
}

// Ends modal dialogs that a failed test left open, innermost first.
void CloseOpenDialogs() {
    // The limit of eight rounds keeps teardown from hanging on a dialog that refuses to close.
    for (int guard = 0; guard < 8; ++guard) {
        HWND open = vnui::ActiveModalDialog();
        if (!open) return;
        // A window without a permanent CDialog object is passed over. Events are processed after
        // each EndDialog so that the inner modal loop can finish before the next dialog is looked
        // up.
        if (auto* dialog = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(open))) dialog->EndDialog(IDCANCEL);
        vnui::ProcessEvents();
    }
}

}  // namespace

void FakeHostTest::SetUp() {
    // This must come first: it points VN_REGISTRY_DIR at the test's own folder, and the component
    // registration below writes to the registry.
    IsolatedTest::SetUp();
    std::filesystem::create_directories(RegistryDir());

    vnhost::ResetHost();
    RegisterComponent(BinDir() / "VnDigitalIdStore.dll");
    RegisterComponent(BinDir() / "VnProviderCatalog.dll");
    SetComponentData("{}");

    vnui::SetUnattended(true);
    vnui::ClearMessageBoxes();
    VnShellSetRecording(TRUE);
    VnShellClearRecords();
    vnhost::ClearRecords();
    // Takes the snapshot again, replacing the one from the base set-up, so that objects created by
    // the host reset and the registration do not count as leaks of the test.
    StartAccounting();
}

void FakeHostTest::TearDown() {
    CloseOpenDialogs();
    if (m_resources) {
        FreeLibrary(m_resources);
        m_resources = nullptr;
    }
    // Gives COM the chance to unload component libraries no longer in use before the base teardown
    // compares the counts.
    CoFreeUnusedLibraries();
    IsolatedTest::TearDown();
}

void FakeHostTest::SetComponentData(const std::string& json) {
    const std::filesystem::path path = WriteFile("components.json", json);
    SetRegistryString(HKEY_CURRENT_USER, u"Software\\VnHost\\Components", u"DataFile", PathU16(path));
}

void FakeHostTest::UnregisterComponent(const CLSID& clsid) {
    WCHAR guid[40] = {};
    // A GUID in braces takes 38 characters and a terminator, 39 in all, so 40 are enough.
    // StringFromGUID2 returns 0 when the buffer is too small.
    ASSERT_GT(StringFromGUID2(clsid, guid, 40), 0);
    const std::u16string key = std::u16string(u"Software\\Classes\\CLSID\\") + guid;
    // Both roots are cleared because a class can be registered for the machine or for the user. A
    // key that is not there is no error.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

void FakeHostTest::SetRegistryString(HKEY root, const std::u16string& key, const std::u16string& value,
                                     const std::u16string& text, DWORD type) {
    SetRegString(root, key, value, text, type);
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
    DeleteRegValue(root, key, value);
}

FakeHostTest::RegValue FakeHostTest::RegistryValue(HKEY root, const std::u16string& key, const std::u16string& value) {
    const RegData data = ReadReg(root, key, value);
    RegValue result;
    // When the value is absent the result keeps its defaults, REG_NONE and no bytes.
    if (data.found) {
        result.type = data.type;
        result.bytes = data.bytes;
    }
    return result;
}

// Turns raw bytes into 16-bit characters and drops one closing terminator: 18 bytes give 9
// characters, then 8. An odd last byte is ignored by the division, and data stored without a
// terminator stays whole.
std::u16string FakeHostTest::RegValue::text() const {
    std::u16string s(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(s.data(), bytes.data(), s.size() * sizeof(char16_t));
    if (!s.empty() && s.back() == u'\0') s.pop_back();
    return s;
}

// Loads on first use and keeps the handle for later calls; TearDown frees it. After a failed load
// the handle stays null, so the next call tries again.
HMODULE FakeHostTest::LoadResourceLibrary() {
    if (!m_resources) m_resources = LoadLibraryW(PathU16(BinDir() / "VnSecOptRes.dll").c_str());
    return m_resources;
}

std::u16string FakeHostTest::ResourceString(UINT id) {
    WCHAR buffer[4096] = {};
    int n = LoadStringW(LoadResourceLibrary(), id, buffer, 4096);
    // LoadStringW returns the length without the terminator and 0 when the string is not found,
    // which gives an empty result.
    return std::u16string(buffer, n > 0 ? n : 0);
}

std::u16string U16(const std::string& utf8) { return vnwin32::toUtf16(utf8); }

std::string U8(const std::u16string& utf16) { return vnwin32::toUtf8(utf16); }
