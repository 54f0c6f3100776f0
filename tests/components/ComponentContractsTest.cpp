// What the components promise their callers: the lists and checks they answer, what the caller
// gets back to free, fresh objects per creation, and a call made to fail fails alone.
#include <cstring>
#include <functional>

#include "ComponentCalls.h"

// The strings that EnumDigitalIds hands out serve as the keys for CheckDigitalId, so the list and
// the check must agree on the same entry. The three counts are read first, before the test
// allocates strings of its own.
TEST_F(ComponentsTest, StoreListsAndChecksIdsAndTheCallerGetsEverythingBack) {
    SetData(kData);
    {
        Ref<IDigitalIdStore> store = CreateStore();
        ASSERT_NE(store.get(), nullptr);
        IdList ids;
        ASSERT_EQ(ids.Fetch(store.get()), S_OK);
        // An assertion, because the loop below indexes the lists and the three expected rows by
        // this count.
        ASSERT_EQ(ids.count, 3);
        // Handed out: 3 x 3 strings, four arrays, three date objects beside the store.
        EXPECT_EQ(Alive(VN_COUNT_BSTR), 9);
        EXPECT_EQ(Alive(VN_COUNT_TASKMEM), 4);
        EXPECT_EQ(Alive(VN_COUNT_COMOBJECT), 4);

        struct Expected {
            const char* subject;
            const char* issuer;
            const char* serial;
            int32_t year, month, day;
            int32_t usable;
        };
        // Serials are text, so "01A2" keeps its leading zero. Cy Leap's 30 February is no calendar
        // date, yet its parts must come back as 2029, 2, 30 and the ID still counts as usable.
        const Expected expected[] = {{"Ada Example", "Example CA", "01A2", 2029, 6, 15, 1},
                                     {"Bo Expired", "Example CA", "01A3", 2021, 1, 5, 0},
                                     {"Cy Leap", "Other CA", "7F", 2029, 2, 30, 1}};  // handed over as written
        for (int32_t k = 0; k < ids.count; ++k) {
            SCOPED_TRACE(expected[k].subject);
            EXPECT_EQ(Narrow(ids.subjects[k]), expected[k].subject);
            EXPECT_EQ(Narrow(ids.issuers[k]), expected[k].issuer);
            EXPECT_EQ(Narrow(ids.serials[k]), expected[k].serial);
            EXPECT_EQ(Get(ids.dates[k], &IDigitalIdDate::GetYear), expected[k].year);
            EXPECT_EQ(Get(ids.dates[k], &IDigitalIdDate::GetMonth), expected[k].month);
            EXPECT_EQ(Get(ids.dates[k], &IDigitalIdDate::GetDay), expected[k].day);
            // -1 is neither verdict, so an output that the call leaves unwritten fails the
            // comparison.
            int32_t usable = -1, reserved = -1;
            EXPECT_EQ(store->CheckDigitalId(ids.subjects[k], ids.issuers[k], ids.serials[k], &usable, &reserved), S_OK);
            EXPECT_EQ(usable, expected[k].usable);
        }
        // Freed only now, because the checks above borrow the listed strings as their arguments.
        ids.Free();

        // An ID the store does not know is a successful check that says not usable; the second
        // out parameter may be left out.
        BSTR s = SysAllocString(u"Ada Example"), i = SysAllocString(u"Example CA"), n = SysAllocString(u"FFFF");
        // Starts at 7 so that the 0 below can only come from the call. "FFFF" is paired with Ada's
        // real subject and issuer, so the serial number alone makes the ID unknown.
        int32_t usable = 7;
        EXPECT_EQ(store->CheckDigitalId(s, i, n, &usable, nullptr), S_OK);
        EXPECT_EQ(usable, 0);
        SysFreeString(s);
        SysFreeString(i);
        SysFreeString(n);
    }
}

TEST_F(ComponentsTest, TheFirstOfEqualIdsDecidesInAnyOrderOfChecks) {
    // The second "A" is listed unusable but the first decides; a missing field matches a null string.
    SetData(R"({"digitalIds": [{"subject": "A", "issuer": "CA", "serialNumber": "1", "date": "2029-01-01"},
                              {"subject": "A", "issuer": "CA", "serialNumber": "1", "date": "2029-01-01", "usable": false},
                              {"subject": "B", "issuer": "CA", "serialNumber": "2", "date": "2029-01-01", "usable": false},
                              {"subject": "C", "date": "2029-01-01"}]})");
    // One store answers the whole table, so anything it remembers from one check could spoil a
    // later one and would show here.
    Ref<IDigitalIdStore> store = CreateStore();
    ASSERT_NE(store.get(), nullptr);
    struct Check {
        const char16_t *subject, *issuer, *serial;  // null: no string
        int32_t usable;
    };
    // Listed order, then backwards and repeated, then unknown keys between known ones.
    const Check checks[] = {{u"A", u"CA", u"1", 1}, {u"A", u"CA", u"1", 1},   {u"B", u"CA", u"2", 0},
                            {u"C", nullptr, u"", 1}, {u"B", u"CA", u"2", 0},   {u"A", u"CA", u"1", 1},
                            {u"A", u"CA", u"2", 0},  {u"C", u"", nullptr, 1},  {u"c", nullptr, nullptr, 0}};
    // Subject, issuer and serial must all match one entry: A with B's serial "2" gives 0 although
    // both values are listed. C has neither issuer nor serial, so null and empty strings both find
    // it. Lower-case "c" gives 0, because subjects are compared with regard to case.
    for (const Check& c : checks) {
        BSTR s = c.subject ? SysAllocString(c.subject) : nullptr, i = c.issuer ? SysAllocString(c.issuer) : nullptr,
             n = c.serial ? SysAllocString(c.serial) : nullptr;
        int32_t usable = -1;
        EXPECT_EQ(store->CheckDigitalId(s, i, n, &usable, nullptr), S_OK);
        EXPECT_EQ(usable, c.usable) << Narrow(s) << "/" << Narrow(i) << "/" << Narrow(n);
        // SysFreeString ignores null, so the rows without a string need no test here.
        SysFreeString(s);
        SysFreeString(i);
        SysFreeString(n);
    }
}

// Compares the enumerated records with the expected rows, then uses the default provider as the
// reference for IsSameProvider: first against each listed record, then against copies of itself
// with one field changed.
TEST_F(ComponentsTest, CatalogListsProvidersInFileOrderAndKnowsItsDefault) {
    SetData(kData);
    {
        Ref<IProviderCatalog> catalog = CreateCatalog();
        ASSERT_NE(catalog.get(), nullptr);
        ProviderList list;
        ASSERT_EQ(list.Fetch(catalog.get()), S_OK);
        ASSERT_EQ(list.count, 3);
        // Three records with a provider name and a display name each make 6 strings; three records
        // and the array of pointers to them make 4 task-memory blocks.
        EXPECT_EQ(Alive(VN_COUNT_BSTR), 6);
        EXPECT_EQ(Alive(VN_COUNT_TASKMEM), 4);

        struct Expected {
            uint32_t type;
            const char* name;
            uint32_t algorithm;
            const char* display;
            int32_t min, max, def;
        };
        const Expected expected[] = {{1, "Fixture Base Provider", 26625, "RC4 basic", 40, 56, 40},
                                     {1, "Fixture Enhanced Provider", 26625, "RC4 enhanced", 40, 128, 128},
                                     {24, "Fixture AES Provider", 26128, "AES", 128, 256, 256}};
        // The reserved bytes are part of what the caller receives and must be zero, both in the
        // listed records and in the default one.
        const BYTE zeros[8] = {};
        for (int32_t i = 0; i < list.count; ++i) {
            const ProviderInfo& p = *list.records[i];
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(std::memcmp(p.reserved, zeros, 8), 0);
            EXPECT_EQ(p.providerType, expected[i].type);
            EXPECT_EQ(Narrow(p.providerName), expected[i].name);
            EXPECT_EQ(p.algorithmId, expected[i].algorithm);
            EXPECT_EQ(Narrow(p.displayName), expected[i].display);
            EXPECT_EQ(p.minKeyLength, expected[i].min);
            EXPECT_EQ(p.maxKeyLength, expected[i].max);
            EXPECT_EQ(p.defaultKeyLength, expected[i].def);
        }

        ProviderInfo def;
        // Filled with 0xCD so that a field GetDefaultProvider does not write keeps a wrong value.
        // The zero check on the reserved bytes would prove nothing on a record that started out
        // zeroed.
        std::memset(&def, 0xCD, sizeof def);
        ASSERT_EQ(catalog->GetDefaultProvider(&def), S_OK);
        EXPECT_EQ(std::memcmp(def.reserved, zeros, 8), 0);
        EXPECT_EQ(Narrow(def.providerName), "Fixture Enhanced Provider");
        EXPECT_EQ(Narrow(def.displayName), "RC4 enhanced");
        EXPECT_EQ(def.defaultKeyLength, 128);

        // The default is the second record, so only index 1 may match. Its strings are separate
        // allocations from those in the list, as both sets are freed below, so a match has to come
        // from the text and not from equal pointers.
        for (int32_t i = 0; i < list.count; ++i) {
            int32_t same = -1;
            EXPECT_EQ(catalog->IsSameProvider(list.records[i], &def, &same), S_OK);
            EXPECT_EQ(same, i == 1 ? 1 : 0) << i;
        }
        // Name, type and algorithm decide; the display text does not.
        const std::function<void(ProviderInfo&)> changes[] = {
            [](ProviderInfo& p) { p.providerType = 2; }, [](ProviderInfo& p) { p.algorithmId = 1; },
            [&](ProviderInfo& p) { p.providerName = list.records[0]->providerName; },
            [&](ProviderInfo& p) { p.displayName = list.records[0]->displayName; }};
        for (size_t c = 0; c < 4; ++c) {
            // A shallow copy: its strings still belong to def, or to the list after the changes at
            // index 2 and 3. It must not be freed, or those strings would be freed twice.
            ProviderInfo other = def;
            changes[c](other);
            int32_t same = -1;
            EXPECT_EQ(catalog->IsSameProvider(&other, &def, &same), S_OK);
            EXPECT_EQ(same, c == 3 ? 1 : 0) << "change " << c;
        }
        // The record itself lives on the stack, so only its two strings go back; records from
        // EnumProviders are task memory and are freed as well.
        SysFreeString(def.providerName);
        SysFreeString(def.displayName);
        list.Free();
    }
}

TEST_F(ComponentsTest, EmptyDataGivesEmptyListsWithoutArraysAndNoDefault) {
    SetData("{}");
    {
        Ref<IDigitalIdStore> store = CreateStore();
        Ref<IProviderCatalog> catalog = CreateCatalog();
        IdList ids;
        ids.subjects = reinterpret_cast<BSTR*>(&ids);  // must be overwritten
        // The count starts at -1 in IdList, so the 0 below must have been written by the call.
        // Nothing is handed out, so there is nothing to free.
        ASSERT_EQ(ids.Fetch(store.get()), S_OK);
        EXPECT_EQ(ids.count, 0);
        EXPECT_EQ(ids.subjects, nullptr);
        EXPECT_EQ(ids.issuers, nullptr);
        EXPECT_EQ(ids.serials, nullptr);
        EXPECT_EQ(ids.dates, nullptr);

        ProviderList list;
        ASSERT_EQ(list.Fetch(catalog.get()), S_OK);
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(list.records, nullptr);
        ProviderInfo def{};
        // Having no default is a failure of the call, unlike an empty list, which is a success
        // with count 0. The name must stay null, so that a caller has no string to free.
        EXPECT_LT(catalog->GetDefaultProvider(&def), 0);
        EXPECT_EQ(def.providerName, nullptr);
    }
}

TEST_F(ComponentsTest, EachCreationIsAFreshObjectAnsweringOnlyItsOwnInterface) {
    SetData(kData);
    // The test takes its own handle on the store library to reach DllCanUnloadNow, which is an
    // export and not a method of the object.
    const std::u16string path = (BinDir() / "VnDigitalIdStore.dll").u16string();
    HMODULE library = LoadLibraryW(path.c_str());
    ASSERT_NE(library, nullptr);
    // The step through void* avoids the warning that compilers can give for a direct cast between
    // unlike function pointer types.
    auto canUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")));
    ASSERT_NE(canUnloadNow, nullptr);
    {
        Ref<IDigitalIdStore> first = CreateStore(), second = CreateStore();
        Ref<IProviderCatalog> catalog = CreateCatalog();
        ASSERT_NE(first.get(), nullptr);
        EXPECT_NE(first.get(), second.get());
        // S_FALSE is itself a success code, so the exact value is compared; SUCCEEDED could not
        // tell "in use" from "may unload".
        EXPECT_EQ(canUnloadNow(), S_FALSE);

        Ref<IUnknown> unknown;
        EXPECT_EQ(first->QueryInterface(IID_IUnknown, unknown.Out()), S_OK);
        // Points at itself, so it is not null beforehand and the null check shows that a refused
        // QueryInterface clears the output. It is set again before the second query, because the
        // first one has cleared it.
        void* other = &other;
        EXPECT_EQ(first->QueryInterface(IID_IProviderCatalog, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        other = &other;
        EXPECT_EQ(catalog->QueryInterface(IID_IDigitalIdStore, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);

        // The slots the module never calls are placeholders.
        EXPECT_EQ(first->Reserved5(), E_NOTIMPL);
        EXPECT_EQ(first->Reserved6(), E_NOTIMPL);
        EXPECT_EQ(catalog->Reserved3(), E_NOTIMPL);
        EXPECT_EQ(catalog->Reserved4(), E_NOTIMPL);
    }
    // The block above has released the objects, so the library must now report that it can go. The
    // test's own handle does not count as use, but it keeps the function pointer valid until
    // FreeLibrary.
    EXPECT_EQ(canUnloadNow(), S_OK);
    FreeLibrary(library);
}

TEST_F(ComponentsTest, FailListMakesExactlyTheNamedCallFail) {
    std::string data = kData;
    // Position 1 is just behind the opening brace of kData, so "fail" becomes the first member;
    // its trailing comma needs another member to follow. The "@" holds the place of the method
    // name.
    data.insert(1, "\"fail\": [\"@\"],");
    for (const Call& failing : Calls()) {
        SCOPED_TRACE(failing.method);
        std::string listed = data;
        // Works on a copy, so each round finds the "@" again. It stands near the start of the
        // text, ahead of the members of kData.
        listed.replace(listed.find('@'), 1, failing.method);
        SetData(listed);
        testing::internal::CaptureStderr();
        {
            // When a creation is refused, objects made before serve the other calls.
            if (IsCreation(failing)) SetData(kData);
            Ref<IDigitalIdStore> store = CreateStore();
            Ref<IProviderCatalog> catalog = CreateCatalog();
            // The file names the failing method again before the calls run, because the creations
            // among Calls() read it afresh.
            SetData(listed);
            // A call must fail exactly when it is the listed one. The two are compared by address,
            // which needs Calls() to return the same vector to both loops.
            for (const Call& call : Calls())
                EXPECT_EQ(call.run(store.get(), catalog.get()) < 0, &call == &failing) << call.method;
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(failing.method), std::string::npos) << errors;
    }
}

// A null name is judged by "none"; an empty string is a name like others, looked up in "servers"
// and otherwise judged by "otherwise". In data 0, null fails while "" passes; in data 1 it is the
// reverse, as a missing "otherwise" means not usable. Data 2 has no settings, so both fail.
TEST_F(ComponentsTest, TimeServerVerdictsTellNoServerFromAnEmptyName) {
    const char* const data[] = {
        R"({"timeServers": {"none": false, "otherwise": true,
            "servers": {"": true, "tsa.example.test": true, "down.example.test": false}}})",
        R"({"timeServers": {"none": true}})",
        "{}",
    };
    const struct {
        int data;
        const char16_t* server;  // null: no server named
        bool usable;
    } cases[] = {
        {0, nullptr, false},
        {0, u"", true},
        {0, u"tsa.example.test", true},
        {0, u"TSA.Example.TEST", true},
        {0, u"down.example.test", false},
        {0, u"elsewhere.test", true},
        {1, nullptr, true},
        {1, u"", false},
        {1, u"tsa.example.test", false},
        {2, nullptr, false},
        {2, u"", false},
    };
    {
        for (const auto& c : cases) {
            // The length is passed along because these names are plain literals; SysStringLen
            // works only on a BSTR, which stores its length in front of the text.
            SCOPED_TRACE(testing::Message() << "data " << c.data << ", server "
                                            << (c.server ? Narrow(c.server, std::char_traits<char16_t>::length(c.server))
                                                         : std::string("(none)")));
            SetData(data[c.data]);
            // A new store for each row, since a store keeps the data it was created with.
            Ref<IDigitalIdStore> store = CreateStore();
            BSTR name = c.server ? SysAllocString(c.server) : nullptr;
            Ref<IUnknown> result;
            // The HRESULT itself is the verdict here: a server that is not usable is a failure
            // code, not a flag in an output.
            const HRESULT hr = store->CheckTimeServer(name, 0, result.Put());
            EXPECT_EQ(SUCCEEDED(hr), c.usable);
            // Both verdicts come with a result object for the caller to release.
            EXPECT_NE(result.get(), nullptr);
            SysFreeString(name);
        }
    }
}
