// The provider catalogue on OpenSSL, registered over the simulated one and used as the module does.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "ComponentsFixture.h"

namespace {

// Tests a catalogue that offers the AES-GCM ciphers OpenSSL can supply. SetUp registers this
// library on top of the components the base fixture sets up, so CreateCatalog yields the OpenSSL
// one with no change to the calls. Records takes the result of an enumeration and frees it when
// its scope ends. The tests check the list and its default, the registration and unloading, and,
// in a child process, a catalogue that finds no cipher.
class CryptoCatalogTest : public ComponentsTest {
protected:
    void SetUp() override
    {
        ComponentsTest::SetUp();
        // Must follow the base SetUp: both catalogues use the same class ID, and the one
        // registered last is the one that gets created.
        ASSERT_EQ(CallExport("VnCryptoProviderCatalog.dll", "DllRegisterServer"), S_OK);
    }
};

// Receives an EnumProviders result and frees it in the destructor, so a test that stops early at
// an ASSERT still gives everything back. A count left at -1 or set to 0 frees nothing.
struct Records {
    int32_t count = -1;
    ProviderInfo** items = nullptr;

    ~Records()
    {
        // The strings are freed before their record, and the records before the array that points
        // to them.
        for (int32_t i = 0; i < count; ++i) {
            SysFreeString(items[i]->displayName);
            SysFreeString(items[i]->providerName);
            CoTaskMemFree(items[i]);
        }
        if (count > 0)
            CoTaskMemFree(items);
    }
};

std::string Text(BSTR s)
{
    return Narrow(s);
}

}  // namespace

TEST_F(CryptoCatalogTest, ListsTheAesGcmCiphersWithOneKeyLengthEachStrongestAsDefault)
{
    {
        Ref<IProviderCatalog> catalog = CreateCatalog();
        ASSERT_NE(catalog.get(), nullptr);
        // Taken before anything is listed: the catalogue is the only object alive.
        EXPECT_EQ(Alive(VN_COUNT_COMOBJECT), 1);
        Records list;
        ASSERT_EQ(catalog->EnumProviders(&list.count, &list.items), S_OK);

        const struct {
            const char* name;
            const char* display;
            uint32_t algorithmId;
            int32_t bits;
        } expected[] = {
            {"AES-256-GCM", "AES-256 (GCM)", 0x6610, 256},
            {"AES-192-GCM", "AES-192 (GCM)", 0x660F, 192},
            {"AES-128-GCM", "AES-128 (GCM)", 0x660E, 128},
        };
        // Ends the test on any other count, because the loop below uses the same index for the
        // list and for the three expected rows.
        ASSERT_EQ(list.count, 3);
        // Array and records are task memory, the two texts of each counted strings.
        EXPECT_EQ(Alive(VN_COUNT_TASKMEM), 4);
        EXPECT_EQ(Alive(VN_COUNT_BSTR), 6);

        ProviderInfo fallback{};
        ProviderInfo byDefault;
        // Fills the record with a nonzero pattern, so that zero reserved bytes prove the call
        // wrote them.
        std::memset(&byDefault, 0xAB, sizeof byDefault);
        ASSERT_EQ(catalog->GetDefaultProvider(&byDefault), S_OK);
        const BYTE zero[8] = {};
        EXPECT_EQ(std::memcmp(byDefault.reserved, zero, 8), 0);
        for (int32_t i = 0; i < list.count; ++i) {
            const ProviderInfo& p = *list.items[i];
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(Text(p.providerName), expected[i].name);
            EXPECT_EQ(Text(p.displayName), expected[i].display);
            EXPECT_EQ(p.providerType, 24u);
            EXPECT_EQ(p.algorithmId, expected[i].algorithmId);
            EXPECT_EQ(p.minKeyLength, expected[i].bits);
            EXPECT_EQ(p.maxKeyLength, expected[i].bits);
            EXPECT_EQ(p.defaultKeyLength, expected[i].bits);
            EXPECT_EQ(std::memcmp(p.reserved, zero, 8), 0);
            // The dialog finds a drawing's provider by substring: no name may hide in another.
            for (int32_t j = 0; j < list.count; ++j) {
                // Skips the provider itself, as any name contains itself.
                if (j == i)
                    continue;
                EXPECT_EQ(Text(list.items[j]->providerName).find(Text(p.providerName)), std::string::npos);
            }

            int32_t same = 7;
            ASSERT_EQ(catalog->IsSameProvider(&p, &byDefault, &same), S_OK);
            // The default is the first row, the 256-bit cipher; the other two must be told apart
            // from it.
            EXPECT_EQ(same, i == 0 ? 1 : 0);
        }
        // Same name, type and algorithm make the same provider; the display name does not count.
        fallback = byDefault;
        fallback.displayName = nullptr;
        int32_t same = 0;
        EXPECT_EQ(catalog->IsSameProvider(&fallback, &byDefault, &same), S_OK);
        EXPECT_EQ(same, 1);
        // This is the algorithm of the 128-bit row while the name is still AES-256-GCM, so a
        // differing algorithm alone has to break the match.
        fallback.algorithmId = 0x660E;
        EXPECT_EQ(catalog->IsSameProvider(&fallback, &byDefault, &same), S_OK);
        EXPECT_EQ(same, 0);
        EXPECT_EQ(catalog->IsSameProvider(nullptr, &byDefault, &same), E_POINTER);
        SysFreeString(byDefault.providerName);
        SysFreeString(byDefault.displayName);
    }
}

TEST_F(CryptoCatalogTest, RegistrationNamesTheLibraryAndItUnloadsWhenIdle)
{
    const RegData server = ReadReg(
        HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{A746B08D-3E25-4C93-8BEB-CAC8208AEC62}\\InprocServer32", u"");
    ASSERT_TRUE(server.found);
    std::u16string path(server.bytes.size() / 2, u'\0');
    std::memcpy(path.data(), server.bytes.data(), server.bytes.size());
    ASSERT_FALSE(path.empty());
    // Drops the stored terminator, which would otherwise be part of the path.
    path.pop_back();
    for (char16_t& c : path)
        if (c == u'\\')
            c = u'/';
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(path), BinDir() / "VnCryptoProviderCatalog.dll"));

    const std::u16string library = (BinDir() / "VnCryptoProviderCatalog.dll").u16string();
    // Holds the library with a handle of its own, so canUnload can still be called after the
    // catalogue is gone.
    HMODULE module = LoadLibraryW(library.c_str());
    ASSERT_NE(module, nullptr);
    auto canUnload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    {
        Ref<IProviderCatalog> catalog = CreateCatalog();
        ASSERT_NE(catalog.get(), nullptr);
        // The answer changes with the lifetime of the catalogue: S_FALSE while it is alive, and
        // S_OK once the block has released it.
        EXPECT_EQ(canUnload(), S_FALSE);
        Ref<IUnknown> other;
        EXPECT_EQ(catalog->QueryInterface(IID_IDigitalIdStore, other.Out()), E_NOINTERFACE);
    }
    EXPECT_EQ(canUnload(), S_OK);
    FreeLibrary(module);
}

// A library context that can fetch none of them (every fetch asks for a FIPS implementation, and
// none is loaded) offers nothing and has no default. OpenSSL reads its configuration once per
// process, so the check runs in a process of its own.
TEST_F(CryptoCatalogTest, CiphersTheLibraryCannotFetchAreNotOffered)
{
    // In this style GoogleTest starts the test program again for the child instead of only
    // forking, so OpenSSL has not yet read a configuration there. It has to be set before
    // EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, which sets OPENSSL_CONF before it creates the catalogue, as a
    // later change would come too late. Its exit code carries the verdict: 0 only if the listing
    // succeeds with count 0 and a null array, and the default fails with E_FAIL and leaves the 42
    // in the record untouched. The values are printed first, so a failing run shows which one was
    // wrong.
    EXPECT_EXIT(
        {
            const std::filesystem::path conf =
                WriteFile("fips-only.cnf",
                          "openssl_conf = init\n[init]\nalg_section = algs\n[algs]\ndefault_properties = fips=yes\n");
            setenv("OPENSSL_CONF", conf.c_str(), 1);
            Ref<IProviderCatalog> catalog = CreateCatalog();
            int32_t count = -1;
            ProviderInfo** items = reinterpret_cast<ProviderInfo**>(&count);  // must come back null
            const HRESULT listed = catalog->EnumProviders(&count, &items);
            ProviderInfo record{};
            record.algorithmId = 42;
            const HRESULT byDefault = catalog->GetDefaultProvider(&record);
            std::fprintf(stderr, "listed %d count %d items %p default %d algorithm %u\n", int(listed), int(count),
                         static_cast<void*>(items), int(byDefault), unsigned(record.algorithmId));
            std::exit(listed == S_OK && count == 0 && !items && byDefault == E_FAIL && record.algorithmId == 42 ? 0
                                                                                                                : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
