/*
 * Checks GUID text conversion and the creation of COM objects from a server library.
 * registerServer writes the registry key through which CoCreateInstance finds the library, so each
 * test chooses what gets loaded. One test follows a working server from registration to unloading,
 * and another names a file that doesn't exist.
 */
#include <string>

#include "Win32Fixture.h"
#include "ComServer.h"

namespace {

class ComTest : public Win32Test {
protected:
    void registerServer(HKEY root, const std::u16string& path)
    {
        char16_t guid[40];
        // The result counts the terminator: 38 characters and a null.
        ASSERT_EQ(StringFromGUID2(CLSID_TestValue, guid, 40), 39);
        const std::u16string key = u"Software\\Classes\\CLSID\\" + std::u16string(guid) + u"\\InprocServer32";
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // A null name sets the key's default value, which is where COM looks for the library's
        // path.
        ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                 DWORD((path.size() + 1) * 2)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
};

TEST_F(ComTest, GuidsRoundTripThroughTheirText)
{
    char16_t text[40];
    ASSERT_EQ(StringFromGUID2(CLSID_TestValue, text, 40), 39);
    EXPECT_EQ(std::u16string(text), u"{6D1C2B7E-4F0A-4C3B-9A5E-1E2D3C4B5A69}");
    // One cell short of the 39 needed, so nothing is converted.
    EXPECT_EQ(StringFromGUID2(CLSID_TestValue, text, 38), 0);
    CLSID parsed{};
    ASSERT_EQ(CLSIDFromString(u"{6d1c2b7e-4f0a-4c3b-9a5e-1e2d3c4b5a69}", &parsed), S_OK);
    EXPECT_TRUE(parsed == CLSID_TestValue);
    // The last group is a digit short.
    EXPECT_EQ(CLSIDFromString(u"{6D1C2B7E-4F0A-4C3B-9A5E-1E2D3C4B5A6}", &parsed), CO_E_CLASSSTRING);
}

TEST_F(ComTest, ARegisteredServerIsLoadedAndItsObjectCreated)
{
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // S_FALSE still counts as a successful initialization, so two CoUninitialize calls are needed
    // at the end.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);

    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);

    registerServer(HKEY_LOCAL_MACHINE, wide(VN_TEST_COM_SERVER));
    ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue, &object), S_OK);
    auto* value = static_cast<ITestValue*>(object);
    LONG v = 0;
    EXPECT_EQ(value->GetValue(&v), S_OK);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(VnAccountingGet(VN_COUNT_COMOBJECT), 1);
    EXPECT_EQ(VnAccountingGet(VN_COUNT_LIBRARY), 0) << "COM's own loads are not the caller's";

    IUnknown* outer = value;
    void* aggregated = nullptr;
    // The server's factory refuses any outer object. value serves as one here, so it is released
    // only afterwards.
    EXPECT_EQ(CoCreateInstance(CLSID_TestValue, outer, CLSCTX_INPROC_SERVER, IID_ITestValue, &aggregated),
              CLASS_E_NOAGGREGATION);
    value->Release();

    // An idle server is unloaded; the next creation loads it again.
    CoFreeUnusedLibraries();
    ASSERT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), S_OK);
    static_cast<IUnknown*>(object)->Release();
    CoFreeUnusedLibraries();

    CoUninitialize();
    CoUninitialize();
}

TEST_F(ComTest, AServerThatCannotLoadIsReported)
{
    registerServer(HKEY_CURRENT_USER, wide((TempDir() / "missing.dll").string()));
    void* object = nullptr;
    // Differs from REGDB_E_CLASSNOTREG: the per-user registration was found, but its file was not.
    EXPECT_EQ(CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue, &object),
              CO_E_DLLNOTFOUND);
}

}  // namespace
