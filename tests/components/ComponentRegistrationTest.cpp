// Registering a component names the library itself; an unregistered class cannot be created.
#include <cstring>

#include "ComponentCalls.h"

TEST_F(ComponentsTest, RegistrationNamesTheLibraryItself) {
    const struct {
        const char* library;
        CLSID clsid;
        const char16_t* key;
    } cases[] = {
        {"VnDigitalIdStore.dll", CLSID_DigitalIdStore,
         u"Software\\Classes\\CLSID\\{46BFCC8B-D25B-4A00-842A-99C17C4DA3A2}\\InprocServer32"},
        {"VnProviderCatalog.dll", CLSID_ProviderCatalog,
         u"Software\\Classes\\CLSID\\{A746B08D-3E25-4C93-8BEB-CAC8208AEC62}\\InprocServer32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        // An empty value name reads the key's default value, which is where COM looks for the
        // library path.
        const RegData server = ReadReg(HKEY_LOCAL_MACHINE, c.key, u"");
        ASSERT_TRUE(server.found);
        EXPECT_EQ(server.type, DWORD(REG_SZ));
        ASSERT_GE(server.bytes.size(), 2u);
        // Checked before the copy, since the bytes are regrouped into two-byte characters.
        ASSERT_EQ(server.bytes.size() % 2, 0u);
        std::u16string path(server.bytes.size() / 2, u'\0');
        std::memcpy(path.data(), server.bytes.data(), server.bytes.size());
        EXPECT_EQ(path.back(), u'\0') << "the terminator is counted";
        path.pop_back();
        for (char16_t& c : path)
            if (c == u'\\') c = u'/';  // the platform writes paths with backslashes
        // Compares the files themselves, not the spelling of their paths.
        EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(path), BinDir() / c.library));

        const RegData model = ReadReg(HKEY_LOCAL_MACHINE, c.key, u"ThreadingModel");
        // The length is explicit because the text contains zero bytes: nine letters and the
        // terminator are 10 characters of two bytes, so 20.
        EXPECT_EQ(model.bytes, std::string("A\0p\0a\0r\0t\0m\0e\0n\0t\0\0\0", 20));
    }
}

TEST_F(ComponentsTest, UnregisteredClassIsNotRegistered) {
    SetData(kData);
    ASSERT_EQ(CallExport("VnDigitalIdStore.dll", "DllUnregisterServer"), S_OK);
    // Starts non-null, so the null below must come from the failed creation.
    void* store = &store;
    EXPECT_EQ(CoCreateInstance(CLSID_DigitalIdStore, nullptr, CLSCTX_INPROC_SERVER, IID_IDigitalIdStore, &store),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(store, nullptr);
    // The whole class key must go, not just its InprocServer32 subkey. The other component stays
    // registered.
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{46BFCC8B-D25B-4A00-842A-99C17C4DA3A2}"));
    EXPECT_NE(CreateCatalog().get(), nullptr);
}
