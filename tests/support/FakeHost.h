// A fresh host for each test: its own registry folder, a drawing without a record, default system
// variables, the two components registered with the given data, unattended message boxes; on
// teardown, every accounting count must be back where it was.
#pragma once

#include <string>

#include <HostApi.h>
#include <vnhost/HostControl.h>
#include <vnwin32/windows.h>

#include "IsolatedTest.h"

class FakeHostTest : public IsolatedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the components' data file (format: platform/components/README.md).
    void SetComponentData(const std::string& json);
    // Removes the component's class registration (it then cannot be created).
    void UnregisterComponent(const CLSID& clsid);

    void SetRegistryString(HKEY root, const std::u16string& key, const std::u16string& value,
                           const std::u16string& text, DWORD type = REG_SZ);
    void SetRegistryDword(HKEY root, const std::u16string& key, const std::u16string& value, DWORD data);
    void DeleteRegistryValue(HKEY root, const std::u16string& key, const std::u16string& value);
    // Type and raw bytes of a value; type REG_NONE with no bytes when absent.
    struct RegValue {
        DWORD type = REG_NONE;
        std::string bytes;
        std::u16string text() const;  // REG_SZ data without its terminator
    };
    RegValue RegistryValue(HKEY root, const std::u16string& key, const std::u16string& value);

    // Loads VnSecOptRes.dll from the build's bin folder (freed on teardown).
    HMODULE LoadResourceLibrary();
    std::u16string ResourceString(UINT id);

private:
    HMODULE m_resources = nullptr;
};

std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& utf16);
