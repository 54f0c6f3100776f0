// The base of every fixture: a temporary folder with the test's own registry in it, and on
// teardown every accounting count back where the test started. A derived fixture gives back what
// it holds in its own TearDown, then calls this one.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <vnwin32/windows.h>

class IsolatedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& TempDir() const { return m_tempDir; }
    // Named in VN_REGISTRY_DIR; not made here, as the registry makes it on its first write.
    std::filesystem::path RegistryDir() const { return m_tempDir / "registry"; }
    std::filesystem::path WriteFile(const std::string& name, const std::string& bytes);
    // The build's bin folder (VN_BIN_DIR), else the working folder.
    static std::filesystem::path BinDir();

    // Counts from now on, for a fixture whose set-up keeps what it obtains for the whole test.
    void StartAccounting() { m_before = VnAccountingSnapshot(); }
    // What the test holds now of a counter, beyond what it started with.
    long Alive(VnCounter counter) const { return VnAccountingGet(counter) - m_before.counts[counter]; }
    // For a test that checks the counts itself.
    void SkipAccountingCheck() { m_checkAccounting = false; }

private:
    std::filesystem::path m_tempDir;
    std::string m_savedRegistryDir;
    bool m_hadRegistryDir = false;
    VnAccounting m_before{};
    bool m_checkAccounting = true;
};

// Registry access for the checks, on the test's registry.
struct RegData {
    bool found = false;
    DWORD type = REG_NONE;
    std::string bytes;
};
RegData ReadReg(HKEY root, const std::u16string& key, const std::u16string& name);
bool RegKeyExists(HKEY root, const std::u16string& key);
void SetRegString(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& text,
                  DWORD type = REG_SZ);
void DeleteRegValue(HKEY root, const std::u16string& key, const std::u16string& name);
