// The data file that DataFile names: which one is read, what an unreadable or malformed one does,
// and when a changed one is seen.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "ComponentCalls.h"

// Each case points DataFile at one bad source, makes a fresh store and catalogue, and runs the
// calls that are not creations. A call must return a failing HRESULT and put one line on stderr,
// so the newline count has to equal the number of calls made.
TEST_F(ComponentsTest, UnreadableDataFileFailsEveryCallWithOneLineEach) {
    // A FIFO blocks a plain open and /dev/zero never ends; the size limit is 256 MiB.
    const std::filesystem::path fifo = TempDir() / "fifo.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path huge = WriteFile("huge.json", "{}");
    // One byte over the limit: 268435457 against the 268435456 in the message. The file starts
    // with "{}" and the added bytes are zeros, so the expected text also tells a refusal by size
    // from a parse error.
    std::filesystem::resize_file(huge, 256 * 1024 * 1024 + 1);
    const struct {
        const char* name;
        std::optional<std::string> json;  // nothing: the file at `path` is named as it is
        std::filesystem::path path;
        const char* message;
    } cases[] = {
        {"missing", std::nullopt, TempDir() / "absent.json", "no such file"},
        {"FIFO", std::nullopt, fifo, "not a regular file"},
        {"device", std::nullopt, "/dev/zero", "not a regular file"},
        {"too large", std::nullopt, huge, "larger than 268435456 bytes"},
        {"not JSON", std::string(R"({"digitalIds": [)"), {}, "malformed data file"},
        {"not an object", std::string("[1, 2]"), {}, "malformed data file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case with json goes through SetData, which makes the file itself; the others name a
        // path that must stay as it is, whether absent, a FIFO, a device or oversized.
        if (c.json)
            SetData(*c.json);
        else
            SetDataFile(c.path);
        Ref<IDigitalIdStore> store = CreateStore();
        Ref<IProviderCatalog> catalog = CreateCatalog();
        // Capture starts after both objects exist, so whatever a creation prints stays out of the
        // line count.
        testing::internal::CaptureStderr();
        int calls = 0;
        for (const Call& call : Calls()) {
            if (IsCreation(call)) continue;  // an unreadable file does not stop a creation
            EXPECT_LT(call.run(store.get(), catalog.get()), 0) << call.method;
            // Counted here and not written as a constant, so the expected number of lines follows
            // the contents of Calls().
            ++calls;
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), calls) << errors;
        // Both prefixes must turn up, which shows that the store and the catalogue each reported
        // under their own name.
        EXPECT_NE(errors.find("digital-ID store: "), std::string::npos) << errors;
        EXPECT_NE(errors.find("provider catalogue: "), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
}

// Here the JSON parses but a field has the wrong type, form or range. The error must name the path
// to that field, index included. For the 64-bit cases, 9223372036854775808 is 2^63, one above the
// largest signed value, and -9.3e18 lies below the smallest, about -9.22e18.
TEST_F(ComponentsTest, MalformedEntriesFailTheCallsThatReadThem) {
    const struct {
        const char* json;
        const char* method;
        const char* where;
    } cases[] = {
        {R"({"digitalIds": {"subject": "A"}})", "EnumDigitalIds", "digitalIds is not an array"},
        {R"({"digitalIds": [{"subject": "A", "date": "15.06.2029"}]})", "EnumDigitalIds", "digitalIds[0].date"},
        {R"({"digitalIds": [{"subject": 5, "date": "2029-06-15"}]})", "CheckDigitalId", "digitalIds[0].subject"},
        {R"({"timeServers": {"otherwise": "no"}})", "CheckTimeServer", "timeServers.otherwise"},
        {R"({"providers": [{"minKeyLength": "40"}]})", "EnumProviders", "providers[0].minKeyLength"},
        // Beyond a 64-bit integer: an error of the field, not a conversion out of range.
        {R"({"providers": [{"maxKeyLength": 1e30}]})", "EnumProviders", "providers[0].maxKeyLength"},
        {R"({"providers": [{"algorithmId": -9.3e18}]})", "EnumProviders", "providers[0].algorithmId"},
        {R"({"providers": [{"providerType": 9223372036854775808}]})", "EnumProviders", "providers[0].providerType"},
        {R"({"providers": [{"defaultKeyLength": 1.5}]})", "EnumProviders", "providers[0].defaultKeyLength"},
        {R"({"providers": [{"default": "yes"}]})", "GetDefaultProvider", "providers[0].default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        SetData(c.json);
        Ref<IDigitalIdStore> store = CreateStore();
        Ref<IProviderCatalog> catalog = CreateCatalog();
        for (const Call& call : Calls()) {
            // Only the call named in the case runs. The name must match its entry in Calls()
            // exactly, as entries with other names are skipped.
            if (std::strcmp(call.method, c.method) != 0) continue;
            testing::internal::CaptureStderr();
            EXPECT_LT(call.run(store.get(), catalog.get()), 0);
            EXPECT_NE(testing::internal::GetCapturedStderr().find(c.where), std::string::npos);
        }
    }
}

// The number of IDs tells which file was read: 1 from the machine's file, 2 from the user's, 3
// from the machine's file once rewritten.
TEST_F(ComponentsTest, EachObjectReadsTheDataFileTheUsersBeforeTheMachines) {
    auto idsJson = [](int n) {
        std::string json = R"({"digitalIds": [)";
        // Subjects are S0, S1 and so on, with a comma before each entry but the first; n = 2 gives
        // two entries with one comma between them.
        for (int k = 0; k < n; ++k)
            json += std::string(k ? "," : "") + R"({"subject": "S)" + std::to_string(k) +
                    R"(", "issuer": "I", "serialNumber": "N", "date": "2030-01-01"})";
        return json + "]}";
    };
    {
        const std::filesystem::path machine = WriteFile("machine.json", idsJson(1));
        SetDataFile(machine, HKEY_LOCAL_MACHINE);
        auto count = [&] {
            // A new store for each count, because an existing one keeps the data version it
            // started with.
            Ref<IDigitalIdStore> store = CreateStore();
            IdList ids;
            EXPECT_EQ(ids.Fetch(store.get()), S_OK);
            // Copied before Free, which sets count back to 0.
            const int32_t n = ids.count;
            ids.Free();
            return n;
        };
        EXPECT_EQ(count(), 1);
        SetDataFile(WriteFile("user.json", idsJson(2)), HKEY_CURRENT_USER);
        EXPECT_EQ(count(), 2);
        // With the user's value gone, the lookup must fall back to the machine's value, which is
        // still set.
        DeleteRegValue(HKEY_CURRENT_USER, u"Software\\VnHost\\Components", u"DataFile");
        EXPECT_EQ(count(), 1);
        // Same path and same registry value, new content: the next store must notice the file
        // itself has changed.
        WriteFile("machine.json", idsJson(3));
        EXPECT_EQ(count(), 3);
    }
}

TEST_F(ComponentsTest, WithoutDataFileTheShippedDemoDataIsUsed) {
    {
        Ref<IDigitalIdStore> store = CreateStore();
        IdList ids;
        ASSERT_EQ(ids.Fetch(store.get()), S_OK);
        int usable = 0;
        for (int32_t k = 0; k < ids.count; ++k) {
            int32_t flag = 0;
            EXPECT_EQ(store->CheckDigitalId(ids.subjects[k], ids.issuers[k], ids.serials[k], &flag, nullptr), S_OK);
            // The flag is summed, so a usable ID has to report exactly 1. The check below then
            // means that one demo ID is not usable: of 3 IDs, 2 are.
            usable += flag;
        }
        EXPECT_GE(ids.count, 3);
        EXPECT_EQ(usable, ids.count - 1);
        // Freed only after the loop, since CheckDigitalId is given the listed strings themselves.
        ids.Free();

        Ref<IProviderCatalog> catalog = CreateCatalog();
        ProviderList list;
        ASSERT_EQ(list.Fetch(catalog.get()), S_OK);
        EXPECT_EQ(list.count, 3);
        list.Free();
        ProviderInfo def{};
        ASSERT_EQ(catalog->GetDefaultProvider(&def), S_OK);
        SysFreeString(def.providerName);
        SysFreeString(def.displayName);
    }
}

namespace {

// One ID and one provider, named so that other data of the same size can be made by changing
// letters only.
std::string OneOfEach(const std::string& name) {
    // The name goes in unescaped, so it must need no JSON escaping. It appears twice: "Ann" and
    // "Bob" give equal file sizes, while "Bobby" makes the file 4 bytes longer.
    return R"({"digitalIds": [{"subject": ")" + name + R"(", "issuer": "CA", "serialNumber": "01", "date": "2030-01-01"}],
  "providers": [{"providerName": ")" + name + R"(", "default": true}]})";
}

// Issuer and serial number are those that OneOfEach writes, so the subject alone decides the
// match. Starting at -1 keeps an output that was never written apart from 0 and 1. An unknown
// subject is not an error: S_OK with 0.
int32_t Usable(IDigitalIdStore* store, const char16_t* subject) {
    BSTR s = SysAllocString(subject), i = SysAllocString(u"CA"), n = SysAllocString(u"01");
    int32_t usable = -1;
    EXPECT_EQ(store->CheckDigitalId(s, i, n, &usable, nullptr), S_OK);
    SysFreeString(s);
    SysFreeString(i);
    SysFreeString(n);
    return usable;
}

std::string FirstSubject(IDigitalIdStore* store) {
    IdList ids;
    EXPECT_EQ(ids.Fetch(store), S_OK);
    // Narrowed into a separate string before Free releases the BSTR. An empty or failed list gives
    // an empty string.
    const std::string subject = ids.count > 0 ? Narrow(ids.subjects[0]) : std::string();
    ids.Free();
    return subject;
}

// A failure gives an empty string, which matches none of the names the tests expect. On success
// the caller owns both strings in the record, so both are freed after the copy.
std::string DefaultName(IProviderCatalog* catalog) {
    ProviderInfo info{};
    if (FAILED(catalog->GetDefaultProvider(&info))) return std::string();
    const std::string name = Narrow(info.providerName);
    SysFreeString(info.providerName);
    SysFreeString(info.displayName);
    return name;
}

}  // namespace

TEST_F(ComponentsTest, AnObjectKeepsItsVersionAndARewriteOfTheSameSizeAndTimeIsSeenByTheNext) {
    SetData(OneOfEach("Ann"));
    const std::filesystem::path file = TempDir() / "data.json";
    {
        Ref<IDigitalIdStore> store = CreateStore();
        Ref<IProviderCatalog> catalog = CreateCatalog();
        EXPECT_EQ(FirstSubject(store.get()), "Ann");

        const auto size = std::filesystem::file_size(file);
        const auto written = std::filesystem::last_write_time(file);
        WriteFile("data.json", OneOfEach("Bob"));
        // With size and time both as before, neither can reveal the rewrite; the next objects must
        // recognise it some other way.
        std::filesystem::last_write_time(file, written);  // as if within one tick of the clock
        ASSERT_EQ(std::filesystem::file_size(file), size);

        // One object serves an enumeration and the checks that follow it.
        EXPECT_EQ(Usable(store.get(), u"Ann"), 1);
        // This catalogue was created before the rewrite but is asked for the first time after it,
        // so its version must be fixed at creation, not at first use.
        EXPECT_EQ(DefaultName(catalog.get()), "Ann");

        Ref<IDigitalIdStore> next = CreateStore();
        Ref<IProviderCatalog> nextCatalog = CreateCatalog();
        EXPECT_EQ(FirstSubject(next.get()), "Bob");
        EXPECT_EQ(Usable(next.get(), u"Ann"), 0);
        EXPECT_EQ(Usable(next.get(), u"Bob"), 1);
        EXPECT_EQ(DefaultName(nextCatalog.get()), "Bob");
    }
}

// Each version's ID table is made once and kept with that version (which lets go of its ID list):
// objects of an earlier version, the one that listed before the rewrite and one not asked until
// after the next version listed, still list theirs.
TEST_F(ComponentsTest, ObjectsOfAnEarlierVersionStillListItAfterTheNextVersionListed) {
    SetData(OneOfEach("Ann"));
    {
        Ref<IDigitalIdStore> listed = CreateStore();
        Ref<IDigitalIdStore> unasked = CreateStore();
        EXPECT_EQ(FirstSubject(listed.get()), "Ann");
        WriteFile("data.json", OneOfEach("Bobby"));
        Ref<IDigitalIdStore> next = CreateStore();
        EXPECT_EQ(FirstSubject(next.get()), "Bobby");
        // The unasked store lists for the first time here, when the newer version has already been
        // listed; it must still find Ann's table.
        for (IDigitalIdStore* earlier : {listed.get(), unasked.get()}) {
            EXPECT_EQ(FirstSubject(earlier), "Ann");
            EXPECT_EQ(Usable(earlier, u"Ann"), 1);
        }
        // Asking the earlier objects must not bring their version back for new ones.
        EXPECT_EQ(FirstSubject(CreateStore().get()), "Bobby");
    }
}

TEST_F(ComponentsTest, DataFileMovingToAnotherFileIsSeenByTheNextObject) {
    const std::filesystem::path first = WriteFile("first.json", OneOfEach("Ann"));
    const std::filesystem::path second = WriteFile("second.json", OneOfEach("Bob"));
    // Both files now have the same size and time, as the names are equally long, so the path and
    // the content are what differ.
    std::filesystem::last_write_time(second, std::filesystem::last_write_time(first));
    {
        const struct {
            const std::filesystem::path* file;
            const char* name;
        } steps[] = {{&first, "Ann"}, {&second, "Bob"}, {&first, "Ann"}};
        // The third step returns to the first file, so data kept from the second must not be
        // served for it.
        for (const auto& step : steps) {
            SetDataFile(*step.file);
            Ref<IDigitalIdStore> store = CreateStore();
            Ref<IProviderCatalog> catalog = CreateCatalog();
            EXPECT_EQ(FirstSubject(store.get()), step.name);
            EXPECT_EQ(Usable(store.get(), u"Ann"), std::string(step.name) == "Ann" ? 1 : 0);
            EXPECT_EQ(DefaultName(catalog.get()), step.name);
        }
    }
}

TEST_F(ComponentsTest, AnUnchangedBadFileReportsOnEveryCall) {
    const char* const files[] = {R"({"digitalIds": [)", R"({"digitalIds": [{"subject": 5, "date": "2029-06-15"}]})"};
    for (const char* json : files) {
        SCOPED_TRACE(json);
        SetData(json);
        Ref<IDigitalIdStore> store = CreateStore();
        testing::internal::CaptureStderr();
        // One store is asked three times about a file that does not change. The failure must be
        // reported again each time, both for broken syntax and for a field of the wrong type.
        for (int k = 0; k < 3; ++k) EXPECT_LT(CheckAda(store.get()), 0);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 3) << errors;
    }
}

// A text of megabytes is cut when read, with one line for the file, and matched as it was cut.
TEST_F(ComponentsTest, LongTextsAreCutAtTheirLimitWhenRead) {
    // Both lengths exceed the 1024 limit, and the issuer text also serves as the provider's
    // display name. Three texts are thus cut, yet a single line is expected, naming the subject.
    const std::string subject(2'000'000, 's'), issuer(1500, 'i');
    SetData(R"({"digitalIds": [{"subject": ")" + subject + R"(", "issuer": ")" + issuer +
            R"(", "serialNumber": "01", "date": "2029-06-15"}], "providers": [{"displayName": ")" + issuer +
            R"(", "providerName": "P", "default": true}]})");
    Ref<IDigitalIdStore> store = CreateStore();
    testing::internal::CaptureStderr();
    IdList ids;
    ASSERT_EQ(ids.Fetch(store.get()), S_OK);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(ids.count, 1);
    EXPECT_EQ(SysStringLen(ids.subjects[0]), 1024u);
    EXPECT_EQ(SysStringLen(ids.issuers[0]), 1024u);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("data.json: subject is longer than 1024 characters; cut there"), std::string::npos) << errors;
    int32_t usable = 0;
    // The strings passed back are the cut ones, so the check has to compare against the cut text;
    // matching the full 2,000,000 characters would find nothing.
    EXPECT_EQ(store->CheckDigitalId(ids.subjects[0], ids.issuers[0], ids.serials[0], &usable, nullptr), S_OK);
    EXPECT_NE(usable, 0);
    ids.Free();

    Ref<IProviderCatalog> catalog = CreateCatalog();
    ProviderList providers;
    ASSERT_EQ(providers.Fetch(catalog.get()), S_OK);
    ASSERT_EQ(providers.count, 1);
    // The limit holds for the catalogue's texts too: 1500 characters come back as 1024.
    EXPECT_EQ(SysStringLen(providers.records[0]->displayName), 1024u);
    providers.Free();
}
