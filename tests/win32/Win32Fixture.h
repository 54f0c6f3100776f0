// Each test gets its own registry folder and must give back everything it obtained.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <vnwin32/windows.h>

class Win32Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vnwin32-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_temp = pattern;
        m_registry = m_temp / "registry";  // missing on purpose: the registry creates it
        setenv("VN_REGISTRY_DIR", m_registry.c_str(), 1);
    }

    void TearDown() override
    {
        for (int i = 0; i < VN_COUNT_MAX; ++i)
            EXPECT_EQ(VnAccountingGet(i), 0) << "live " << VnAccountingName(i);
        unsetenv("VN_REGISTRY_DIR");
        std::error_code ec;
        std::filesystem::remove_all(m_temp, ec);
    }

    const std::filesystem::path& temp() const { return m_temp; }

    static std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    static std::string narrow(const std::u16string& s)
    {
        std::string out;
        for (char16_t c : s)
            out += c < 0x80 ? char(c) : '?';
        return out;
    }

private:
    std::filesystem::path m_temp;
    std::filesystem::path m_registry;
};
