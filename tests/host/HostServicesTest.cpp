// The host's services as a module sees them: the drawing's record, system variables, number
// formatting, help, and loading a module.
#include <cmath>
#include <cstring>

#include <functional>

#include <FakeHost.h>
#include <WipeWatch.h>
#include <SecurityComponents.h>

using namespace vnhost;

namespace {

// VN_BIN_DIR has to be set before a test calls this: the result of getenv goes straight into a
// std::string, which cannot be built from a null pointer.
std::u16string BinPath(const char* file) { return U16(std::string(std::getenv("VN_BIN_DIR")) + "/" + file); }

// Reads a live counter. The tests take a reading before a step and compare differences, so objects
// that already exist at that point do not disturb them.
long Count(int counter) { return VnAccountingGet(counter); }

// Adds nothing to FakeHostTest. The tests get its setup and teardown under a suite name of their
// own.
class HostServices : public FakeHostTest {};

TEST_F(HostServices, CloneIsADeepCopyAndSetKeepsItsOwnCopy) {
    // Plain strings owned by the test, not BSTRs. The members that get no value below, certSubject
    // among them, stay null through the value initialisation of the record.
    std::u16string password = u"secret", provider = u"Provider A", comment = u"old";
    SecurityParams drawing{};
    drawing.size = 80;
    drawing.flags = SECOPT_ENCRYPT_DATA | 0x100;
    drawing.password = password.data();
    drawing.providerName = provider.data();
    drawing.keyLength = 128;
    drawing.comment = comment.data();
    SetDrawingRecord(&drawing);

    VnDbDatabase* db = vndbHostApplicationServices()->workingDatabase();
    ASSERT_NE(db, nullptr);
    // Read after the drawing's record is set, so the differences below measure the clone alone and
    // not what setting the record may have allocated.
    const long bstrBefore = Count(VN_COUNT_BSTR), clonesBefore = Count(VN_COUNT_SECPARAMS);
    const SecurityParams* clone = db->cloneSecurityParams();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(Count(VN_COUNT_SECPARAMS), clonesBefore + 1);
    EXPECT_EQ(Count(VN_COUNT_BSTR), bstrBefore + 3);  // password, provider, comment; nulls stay null
    // Equal text is not enough for a deep copy; the clone has to hold its password at another
    // address than the record.
    EXPECT_NE(clone->password, DrawingRecord()->password);
    // SysStringLen reads the length stored in front of the text, so the 6 of "secret" also shows
    // that the clone's member is a real BSTR, although the record was filled from a plain array.
    EXPECT_EQ(SysStringLen(clone->password), 6u);
    EXPECT_EQ(clone->certSubject, nullptr);
    // Both bits must come back, 0x100 as well as SECOPT_ENCRYPT_DATA; a clone that kept only the
    // named flag would fail here.
    EXPECT_EQ(clone->flags, drawing.flags);
    EXPECT_EQ(clone->keyLength, 128u);

    // The editing protocol: a working copy sharing the clone's strings, one new string of the
    // caller's, set, free, dispose.
    SecurityParams work = *clone;
    BSTR newComment = SysAllocString(u"new");
    // Only the pointer in work changes. The clone still owns its old comment, which therefore goes
    // when the clone is disposed, while newComment remains the caller's to free.
    work.comment = newComment;
    EXPECT_TRUE(db->setSecurityParams(&work, true));
    SysFreeString(newComment);
    VnDbDatabase::disposeSecurityParams(clone);
    // Null is accepted, and the counts below show that it does not lower the counter a second
    // time.
    VnDbDatabase::disposeSecurityParams(nullptr);

    EXPECT_EQ(Count(VN_COUNT_SECPARAMS), clonesBefore);
    // Four strings have gone back by now, the clone's three and newComment, so the count is at its
    // baseline again. A set that took over or freed one of the caller's strings would upset this
    // balance.
    EXPECT_EQ(Count(VN_COUNT_BSTR), bstrBefore);
    // Counts the set made through the database; the SetDrawingRecord call at the start of the test
    // is not included.
    EXPECT_EQ(SetSecurityParamsCount(), 1);
    // newComment and the clone are already freed here, so the text can only come from a copy that
    // the host made during the set.
    EXPECT_EQ(std::u16string(DrawingRecord()->comment), u"new");
    EXPECT_TRUE(DrawingPasswordEquals(u"secret"));
    // The comparison is case-sensitive.
    EXPECT_FALSE(DrawingPasswordEquals(u"Secret"));
    const std::string json = DrawingRecordJson();
    EXPECT_NE(json.find("\"password\": {\"set\": true, \"length\": 6}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"comment\": \"new\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"certSubject\": null"), std::string::npos) << json;
    // The dump tells only whether a password is set and how long it is. Its text must not turn up
    // anywhere in the JSON, not just in the password's own entry.
    EXPECT_EQ(json.find("secret"), std::string::npos) << json;
}

TEST_F(HostServices, EveryCopyOfThePasswordIsWipedWhenItGoes) {
    std::u16string password = u"drawing password 1", other = u"another password";
    SecurityParams drawing{};
    drawing.size = 80;
    drawing.flags = SECOPT_ENCRYPT_DATA;
    drawing.password = password.data();
    // The terminator counts as part of the copy: 18 characters and the terminator, two bytes each,
    // make 38 bytes.
    const size_t bytes = (password.size() + 1) * sizeof(char16_t);
    // Each case is one way for the record's password to go. The lambdas that need drawing or other
    // capture them by reference, so they must run inside this test.
    struct Case {
        const char* name;
        std::function<void()> release;
    } cases[] = {
        {"replaced", [&] {
             SecurityParams next = drawing;
             next.password = other.data();
             SetDrawingRecord(&next);
         }},
        {"password removed", [&] {
             // Takes the module's way through setSecurityParams, while the case above uses the
             // host's own setter. Only the password differs from the stored record, so its removal
             // alone must cause the wipe.
             SecurityParams next = drawing;
             next.password = nullptr;
             vndbHostApplicationServices()->workingDatabase()->setSecurityParams(&next, true);
         }},
        {"record removed", [] { SetDrawingRecord(nullptr); }},
        {"host reset", [] { ResetHost(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again on every pass, because the case before has replaced, changed or removed the
        // record.
        SetDrawingRecord(&drawing);
        // Starts after the record is in place and before the release, so it covers the step under
        // test and not the set that precedes it.
        WipeWatch watch;
        // The address has to be noted now; once the release has run, DrawingRecord() no longer
        // leads to this string.
        const WCHAR* stored = DrawingRecord()->password;
        c.release();
        EXPECT_TRUE(watch.Wiped(stored, bytes));
    }

    // A module's clone: its counted strings go back zeroed, prefix and terminator included.
    SetDrawingRecord(&drawing);
    WipeWatch watch;
    const SecurityParams* clone = vndbHostApplicationServices()->workingDatabase()->cloneSecurityParams();
    ASSERT_NE(clone, nullptr);
    // A BSTR points at its text, and the four bytes before it hold the length. Going back by 4
    // gives the start of the block, so 4 + 38 = 42 bytes have to be zero.
    const char* block = reinterpret_cast<const char*>(clone->password) - 4;
    VnDbDatabase::disposeSecurityParams(clone);
    EXPECT_TRUE(watch.Wiped(block, 4 + bytes));
}

TEST_F(HostServices, NoRecordAndNoDatabase) {
    VnDbDatabase* db = vndbHostApplicationServices()->workingDatabase();
    ASSERT_NE(db, nullptr);
    // A database without a record gives a null clone, so a caller has to check the clone as well
    // as the database.
    EXPECT_EQ(db->cloneSecurityParams(), nullptr);
    EXPECT_EQ(DrawingRecordJson(), "{\"record\": null}");
    // No record is not the same as an empty password: even the empty text does not match.
    EXPECT_FALSE(DrawingPasswordEquals(u""));
    SetWorkingDatabasePresent(false);
    EXPECT_EQ(vndbHostApplicationServices()->workingDatabase(), nullptr);
}

// The setting is reached through a chain of services, function and value, and each link may be
// null on its own. The test adds them one at a time and checks that the next one is still missing,
// which is why a caller has to test every pointer before using it.
TEST_F(HostServices, InternalSettingOnlyWhenEveryStepIsPresent) {
    VnDbHostApplicationServices* app = vndbHostApplicationServices();
    EXPECT_EQ(app->productKind(), 0);
    EXPECT_EQ(app->internalServices(), nullptr);
    SetProductKind(3);
    SetInternalServicesPresent(true);
    ASSERT_NE(app->internalServices(), nullptr);
    EXPECT_EQ(app->internalServices()->getFunction(95), nullptr);
    SetInternalFunction95Present(true);
    auto fn = reinterpret_cast<VnInternalSettingFn>(app->internalServices()->getFunction(95));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(232), nullptr);
    SetInternalSetting(232, u"OFF");
    EXPECT_EQ(std::u16string(fn(232)), u"OFF");
    // Making function 95 present does not make its neighbour available.
    EXPECT_EQ(app->internalServices()->getFunction(94), nullptr);
}

TEST_F(HostServices, SystemVariableTextIsReleasedWithVornFree) {
    const long before = Count(VN_COUNT_HOSTSTRING);
    ResultBuffer rb{};
    // For a string variable the host allocates the text and the caller owns it: the counter rises
    // by one here and falls again only with vorn_free.
    ASSERT_EQ(vnedGetVar(u"cprofile", &rb), RTNORM);
    ASSERT_EQ(rb.typeCode, RTSTR);
    EXPECT_EQ(std::u16string(rb.resval.rstring), u"Default");
    EXPECT_EQ(Count(VN_COUNT_HOSTSTRING), before + 1);
    vorn_free(rb.resval.rstring);
    EXPECT_EQ(Count(VN_COUNT_HOSTSTRING), before);

    // Reusing rb is fine because its string has just been freed. A short is stored in the buffer
    // itself, so this result needs no release.
    ASSERT_EQ(vnedGetVar(u"FIELDEVAL", &rb), RTNORM);
    EXPECT_EQ(rb.typeCode, RTSHORT);
    EXPECT_EQ(rb.resval.rint, 3);
    ResultBuffer zero{};
    zero.typeCode = RTSHORT;
    zero.resval.rint = 0;
    EXPECT_EQ(vnedSetVar(u"FIELDEVAL", &zero), RTNORM);
    // The description is a number, a colon and the value, so the 3 read above is now 0.
    EXPECT_EQ(SysVarDescription(u"FIELDEVAL"), u"5003:0");

    EXPECT_NE(vnedGetVar(u"NOSUCHVAR", &rb), RTNORM);
    EXPECT_NE(vnedSetVar(u"NOSUCHVAR", &zero), RTNORM);
    // The variable could be read at the start of the test; once removed, it fails like a name that
    // never existed.
    RemoveSysVar(u"CPROFILE");
    EXPECT_NE(vnedGetVar(u"CPROFILE", &rb), RTNORM);
}

TEST_F(HostServices, NumbersAsText) {
    // Unit 1 gives scientific form and unit 2 plain decimals, with precision as the number of
    // decimals: 1234.5678 at precision 2 is rounded to 1234.57. With -1 for both, the host's
    // settings decide, here four decimals. Angles go in as radians and come out as degrees, so pi
    // becomes 180.0000.
    struct Case {
        bool angle;
        double value;
        int unit, precision;
        const char16_t* text;
    } cases[] = {
        {false, 15.0, 1, 15, u"1.500000000000000E+01"},
        {false, -0.000123, 1, 15, u"-1.230000000000000E-04"},
        {false, 15.0, -1, -1, u"15.0000"},
        {false, 1234.5678, 2, 2, u"1234.57"},
        {true, M_PI, -1, -1, u"180.0000"},
    };
    for (const Case& c : cases) {
        // The formatting functions are not told the buffer's size, so it has to be large enough
        // beforehand. The longest text here has 22 characters plus the terminator.
        WCHAR buffer[64] = {};
        // Both functions have the same signature, so the flag can pick one of them for a shared
        // call.
        ASSERT_EQ((c.angle ? vndbAngToS : vndbRToS)(c.value, c.unit, c.precision, buffer), RTNORM);
        EXPECT_EQ(std::u16string(buffer), c.text) << c.value << " unit " << c.unit;
    }
    // What is stored in scientific form reads back as the same number.
    WCHAR buffer[64] = {};
    vndbRToS(15.0, 1, 15, buffer);
    // Compared without a tolerance: 15 written with 16 significant digits is still exactly 15.
    EXPECT_EQ(vn_wcstod(buffer, nullptr), 15.0);
}

TEST_F(HostServices, HelpAndLanguage) {
    vnedHelp(nullptr, u"SecurityOptions_SecurityOptionsDialog", 0);
    vnedHelp(u"", u"Other", 3);
    ASSERT_EQ(HelpCalls().size(), 2u);
    // A null file and an empty one both carry no name, so the record keeps them apart with a flag
    // of its own.
    EXPECT_TRUE(HelpCalls()[0].fileIsNull);
    EXPECT_EQ(HelpCalls()[0].topic, u"SecurityOptions_SecurityOptionsDialog");
    EXPECT_FALSE(HelpCalls()[1].fileIsNull);
    EXPECT_EQ(HelpCalls()[1].command, 3);
    EXPECT_EQ(std::u16string(vnudGetProductUILanguage()), u"en-US");
    SetUiLanguage(u"de-DE");
    EXPECT_EQ(std::u16string(vnudGetProductUILanguage()), u"de-DE");
}

TEST_F(HostServices, ModuleLoadsAndUnloadsTwiceInARow) {
    SetSysVarInt32(u"HOSTTESTRUNS", 0);
    // The second round shows that an unload leaves nothing behind that would stop or change the
    // next load.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const long libraries = Count(VN_COUNT_LIBRARY);
        ModuleLoadResult loaded = LoadModule(BinPath("HostTestModule.vrx"));
        ASSERT_TRUE(loaded.loaded) << U8(loaded.error);
        EXPECT_EQ(loaded.status, 0u);
        auto command = FindCommand(u"hosttest");
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->group, u"HOSTTEST_GROUP");
        EXPECT_EQ(command->localName, u"hosttest");
        EXPECT_TRUE(ServiceRegistered(u"HostTestService"));
        EXPECT_TRUE(RunCommand(u"HostTest"));

        // The bare file name is enough to unload, although the module was loaded by its full path.
        EXPECT_TRUE(UnloadModule(u"HostTestModule.vrx"));
        EXPECT_FALSE(CommandExists(u"HOSTTEST"));
        EXPECT_FALSE(ServiceRegistered(u"HostTestService"));
        EXPECT_EQ(Count(VN_COUNT_LIBRARY), libraries);
    }
    // Set to 0 once before the loop and not per round, so the 2 is the sum of both rounds.
    EXPECT_EQ(SysVarDescription(u"HOSTTESTRUNS"), u"5010:2");
    // This count is a running total that an unload does not lower, unlike ServiceRegistered, which
    // turned false after each round.
    EXPECT_EQ(ServiceRegistrationCount(u"HostTestService"), 2);
    EXPECT_FALSE(RunCommand(u"HOSTTEST"));
}

TEST_F(HostServices, FailedModuleLoadIsUndone) {
    SetSysVarInt16(u"HOSTTESTFAIL", 1);
    ModuleLoadResult failed = LoadModule(BinPath("HostTestModule.vrx"));
    // loaded says that the library could be opened, and status is the answer of its entry point. A
    // module that refuses to start thus reports loaded as true with status 3, so a caller has to
    // check both.
    EXPECT_TRUE(failed.loaded);
    EXPECT_EQ(failed.status, 3u);
    EXPECT_FALSE(CommandExists(u"HOSTTEST"));
    // The host has already dropped the module after the failed load, so there is nothing left to
    // unload.
    EXPECT_FALSE(UnloadModule(u"HostTestModule.vrx"));

    ModuleLoadResult missing = LoadModule(BinPath("NoSuchModule.vrx"));
    EXPECT_FALSE(missing.loaded);
    EXPECT_FALSE(missing.error.empty());
}

// A library beside the module is found by bare name during its load and its load call only.
TEST_F(HostServices, ModuleFolderJoinsTheLibrarySearchOnlyWhileTheLoadRuns) {
    const std::filesystem::path bin = std::getenv("VN_BIN_DIR");
    const std::filesystem::path folder = TempDir() / "modules";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(bin / "HostTestModule.vrx", folder / "HostTestModule.vrx");
    // Copied under a name that is used for this folder only, so finding it by bare name shows that
    // the folder was being searched.
    std::filesystem::copy_file(bin / "HostTestRes.dll", folder / "HostTestSide.dll");
    const std::u16string module = U16((folder / "HostTestModule.vrx").string());
    const std::u16string missing = U16((folder / "NoSuchModule.vrx").string());
    const struct {
        const char* name;
        bool fail;
        const std::u16string& path;
        // Expected value of HOSTTESTSIDE after the load: 1 when the module ran and found the
        // library, 0 when no module code ran. The failing entry point still gives 1, because the
        // folder is searched during its call too.
        const char16_t* sideFound;
    } cases[] = {
        {"loaded", false, module, u"5010:1"},
        {"entry point fails", true, module, u"5010:1"},
        {"no such module", false, missing, u"5010:0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSysVarInt32(u"HOSTTESTSIDE", 0);
        // Removed first, so that the failure asked for in the second case does not carry over into
        // the third.
        RemoveSysVar(u"HOSTTESTFAIL");
        if (c.fail) SetSysVarInt16(u"HOSTTESTFAIL", 1);
        const ModuleLoadResult result = LoadModule(c.path);
        EXPECT_EQ(SysVarDescription(u"HOSTTESTSIDE"), c.sideFound);
        // The same bare name must fail as soon as LoadModule has returned, whatever the outcome of
        // the load.
        EXPECT_EQ(LoadLibraryW(u"HostTestSide.dll"), nullptr);
        // A load that failed has already been undone by the host, so only a successful one is
        // unloaded here.
        if (result.loaded && result.status == 0) {
            EXPECT_TRUE(UnloadModule(u"HostTestModule.vrx"));
        }
    }
    RemoveSysVar(u"HOSTTESTFAIL");
}

TEST_F(HostServices, FixtureRegistersTheComponentsWithItsData) {
    // The data has to be in place before the store is created and asked for its entries.
    SetComponentData(R"({"digitalIds": [{"subject": "Ada Example", "issuer": "Example CA", "serialNumber": "01A2",
                          "date": "2029-06-15", "usable": true}]})");
    IDigitalIdStore* store = nullptr;
    ASSERT_GE(CoCreateInstance(CLSID_DigitalIdStore, nullptr, CLSCTX_INPROC_SERVER, IID_IDigitalIdStore,
                               reinterpret_cast<void**>(&store)),
              0);
    int32_t count = 0;
    BSTR *subjects = nullptr, *issuers = nullptr, *serials = nullptr;
    IDigitalIdDate** dates = nullptr;
    // Fills four parallel arrays with one entry per digital ID. The caller owns the arrays and
    // what they hold: BSTRs in three of them, interface references in the fourth.
    ASSERT_GE(store->EnumDigitalIds(&count, &subjects, &issuers, &serials, &dates), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::u16string(serials[0]), u"01A2");
    // The contents go first, since the arrays hold the only pointers to them.
    SysFreeString(subjects[0]);
    SysFreeString(issuers[0]);
    SysFreeString(serials[0]);
    dates[0]->Release();
    for (void* array : {static_cast<void*>(subjects), static_cast<void*>(issuers), static_cast<void*>(serials),
                        static_cast<void*>(dates)})
        CoTaskMemFree(array);
    store->Release();

    // Without its registration the class can no longer be created, and the call returns a negative
    // HRESULT.
    UnregisterComponent(CLSID_ProviderCatalog);
    IUnknown* catalog = nullptr;
    EXPECT_LT(CoCreateInstance(CLSID_ProviderCatalog, nullptr, CLSCTX_INPROC_SERVER, IID_IProviderCatalog,
                               reinterpret_cast<void**>(&catalog)),
              0);
}

}  // namespace
