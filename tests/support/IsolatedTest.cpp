/*
 * Gives each test a temporary folder and a registry of its own, and checks at the end that the
 * accounting counters are back at their starting values. SetUp saves the caller's VN_REGISTRY_DIR
 * before replacing it, and TearDown restores it before deleting the folder. The free functions
 * below wrap the registry calls for tests; they open and close their own key handles, so no handle
 * outlives a call.
 */
#include "IsolatedTest.h"

#include <cstdlib>
#include <fstream>

void IsolatedTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vntest-XXXXXX").string();
    // mkdtemp creates the folder and writes its final name over the X characters, so it needs a
    // writable buffer, and the pattern holds the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_tempDir = pattern;
    const char* previous = std::getenv("VN_REGISTRY_DIR");
    // Whether the variable existed is kept apart from its text, because a variable set to nothing
    // is not the same as one that is unset.
    m_hadRegistryDir = previous != nullptr;
    m_savedRegistryDir = previous ? previous : "";
    setenv("VN_REGISTRY_DIR", RegistryDir().c_str(), 1);
    StartAccounting();
}

void IsolatedTest::TearDown() {
    // The comparison can be switched off for a test through this flag; the environment and the
    // folder are restored either way.
    if (m_checkAccounting) {
        for (int c = 0; c < VN_COUNT_MAX; ++c)
            EXPECT_EQ(VnAccountingGet(c), m_before.counts[c])
                << "accounting counter \"" << VnAccountingName(c) << "\" is not back where the test started";
    }
    if (m_hadRegistryDir)
        setenv("VN_REGISTRY_DIR", m_savedRegistryDir.c_str(), 1);
    else
        unsetenv("VN_REGISTRY_DIR");
    // With an error code passed in, a folder that cannot be removed neither throws nor fails the
    // test.
    std::error_code ignored;
    std::filesystem::remove_all(m_tempDir, ignored);
}

std::filesystem::path IsolatedTest::WriteFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = m_tempDir / name;
    // Creates missing parent folders, so the name may contain subfolders. An existing file of that
    // name is replaced.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::filesystem::path IsolatedTest::BinDir() {
    const char* bin = std::getenv("VN_BIN_DIR");
    // Falls back to the current folder when VN_BIN_DIR is not set.
    return bin ? std::filesystem::path(bin) : std::filesystem::current_path();
}

RegData ReadReg(HKEY root, const std::u16string& key, const std::u16string& name) {
    RegData data;
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return data;
    DWORD size = 0;
    // The first query, with no buffer, only asks for the size; the second fetches the data. The
    // bytes are resized again afterwards because the second call reports the size actually read.
    if (RegQueryValueExW(h, name.c_str(), nullptr, &data.type, nullptr, &size) == ERROR_SUCCESS) {
        data.bytes.resize(size);
        data.found = RegQueryValueExW(h, name.c_str(), nullptr, &data.type,
                                      reinterpret_cast<BYTE*>(data.bytes.data()), &size) == ERROR_SUCCESS;
        data.bytes.resize(size);
    }
    // The first query may already have filled in the type, so it is reset when the data could not
    // be read.
    if (!data.found) data.type = REG_NONE;
    RegCloseKey(h);
    return data;
}

bool RegKeyExists(HKEY root, const std::u16string& key) {
    HKEY h = nullptr;
    // A key that exists but cannot be opened for reading is reported as absent too.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

void SetRegString(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& text,
                  DWORD type) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(h, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

void DeleteRegValue(HKEY root, const std::u16string& key, const std::u16string& name) {
    HKEY h = nullptr;
    // A missing key is fine, and so is a missing value, so callers can delete without checking
    // first.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE, &h) != ERROR_SUCCESS) return;
    RegDeleteValueW(h, name.c_str());
    RegCloseKey(h);
}
