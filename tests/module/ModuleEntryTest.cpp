// The module as the host sees it: the built VnSecOpt.vrx loaded, run and unloaded through the host
// stand-in, its resource module found by name, and its exports.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <afxwin.h>
#include <vnuser.h>

#include <FakeHost.h>
#include <ModuleState.h>
#include <ResourceHandleScope.h>
#include <ResourceIds.h>
#include <ResourceModule.h>

namespace {

namespace fs = std::filesystem;

const std::u16string kCommand = u"SECURITYOPTIONS";
const std::u16string kService = u"VornSecurityOptions";

// An unset variable gives an empty path instead of a null pointer, so SetUp can stop the test with
// a clear message.
fs::path BinDir() {
    const char* dir = std::getenv("VN_BIN_DIR");
    return dir != nullptr ? fs::path(dir) : fs::path();
}

std::u16string ModulePath() {
    return U16((BinDir() / "VnSecOpt.vrx").string());
}

// GetProcAddress through the generic function type, from which any function type may be cast.
void (*Export(HMODULE module, const char* name))() {
    return reinterpret_cast<void (*)()>(GetProcAddress(module, name));
}

// SetUp checks that the folder with the built module is known, and TearDown unloads whatever a
// test left loaded, so a test may end with its module still in the host.
class ModuleEntryTest : public FakeHostTest {
protected:
    void SetUp() override {
        FakeHostTest::SetUp();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // with an empty folder.
        ASSERT_FALSE(BinDir().empty()) << "VN_BIN_DIR is not set";
    }
    void TearDown() override {
        // Must come before the base teardown, which also checks that library handles have been
        // released; a module still loaded would keep its resource module open.
        vnhost::UnloadAllModules();
        FakeHostTest::TearDown();
    }

    // The module under another name, in the test's own folder.
    std::u16string CopyModuleAs(const std::string& name) {
        fs::path target = TempDir() / name;
        fs::copy_file(BinDir() / "VnSecOpt.vrx", target, fs::copy_options::overwrite_existing);
        return U16(target.string());
    }

    // Checks the complete state after one successful load since the last host reset. It compares
    // whole call lists, so a second load without a reset would fail it. A fatal assertion in here
    // leaves only this function, and the calling test goes on.
    static void ExpectLoaded() {
        // Compares the order as well as the names, and a repeated call would fail too.
        EXPECT_EQ(vnhost::DynamicLinkerCalls(),
                  (std::vector<std::u16string>{u"registerApplication", u"registerApplicationUi"}));
        std::optional<vnhost::CommandInfo> command = vnhost::FindCommand(kCommand);
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->group, u"VORN_SecOpt");
        EXPECT_EQ(command->globalName, kCommand);
        EXPECT_EQ(command->localName, u"SECURITYOPTIONS");  // string 10
        EXPECT_EQ(command->flags, 0);
        EXPECT_EQ(command->fcode, -1);
        // Checked as fatal because front() on an empty list is not allowed.
        ASSERT_EQ(vnhost::FunHelpCalls().size(), 1u);
        const vnhost::FunHelpCall& help = vnhost::FunHelpCalls().front();
        EXPECT_EQ(help.command, kCommand);
        // The help file is passed as an empty string, not as null, and the two checks together
        // tell these apart.
        EXPECT_FALSE(help.fileIsNull);
        EXPECT_EQ(help.file, u"");
        EXPECT_EQ(help.topic, u"VnSecOpt");
        EXPECT_EQ(help.number, 0);
        EXPECT_TRUE(vnhost::ServiceRegistered(kService));
    }
};

TEST_F(ModuleEntryTest, LoadRegistersAndUnloadRemovesAgain) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first load" : "load after unload");
        // Clears the recorded calls and the registration count, which would otherwise add up over
        // the rounds and break the exact comparisons in ExpectLoaded.
        vnhost::ResetHost();
        vnhost::ModuleLoadResult result = vnhost::LoadModule(ModulePath());
        ASSERT_TRUE(result.loaded) << U8(result.error);
        EXPECT_EQ(result.status, VNRX_RET_OK);
        ExpectLoaded();
        EXPECT_EQ(vnhost::ServiceRegistrationCount(kService), 1);

        ASSERT_TRUE(vnhost::UnloadModule(ModulePath()));
        EXPECT_FALSE(vnhost::CommandExists(kCommand));
        EXPECT_FALSE(vnhost::ServiceRegistered(kService));
    }
    // The fixture's teardown also finds the resource module's handle released.
}

// Each load's reference on the resource module goes back with an unload.
TEST_F(ModuleEntryTest, LoadingTwiceLeavesNoLibraryReference) {
    const int before = VnAccountingSnapshot().counts[VN_COUNT_LIBRARY];
    for (int load = 0; load < 2; ++load) {
        vnhost::ModuleLoadResult result = vnhost::LoadModule(ModulePath());
        ASSERT_TRUE(result.loaded) << U8(result.error);
        EXPECT_EQ(result.status, VNRX_RET_OK);
    }
    // Two loads need two unloads, and both must succeed before the library count is back at its
    // start value.
    ASSERT_TRUE(vnhost::UnloadModule(ModulePath()));
    ASSERT_TRUE(vnhost::UnloadModule(ModulePath()));
    EXPECT_EQ(VnAccountingSnapshot().counts[VN_COUNT_LIBRARY], before);
}

TEST_F(ModuleEntryTest, ServiceAlreadyRegisteredIsNotRegisteredAgain) {
    // The service is registered before the module arrives. The load must accept that, leave the
    // count at 1 and still add its command.
    vnrxRegisterService(kService.c_str());
    ASSERT_EQ(vnhost::ServiceRegistrationCount(kService), 1);
    vnhost::ModuleLoadResult result = vnhost::LoadModule(ModulePath());
    ASSERT_TRUE(result.loaded) << U8(result.error);
    EXPECT_EQ(result.status, VNRX_RET_OK);
    EXPECT_EQ(vnhost::ServiceRegistrationCount(kService), 1);
    EXPECT_TRUE(vnhost::CommandExists(kCommand));
}

TEST_F(ModuleEntryTest, ResourceModuleIsFoundByTheModulesOwnName) {
    // VnSecOptXRes.dll exists nowhere: the load fails with 3 and registers nothing.
    std::u16string renamed = CopyModuleAs("VnSecOptX.vrx");
    vnhost::ModuleLoadResult absent = vnhost::LoadModule(renamed);
    ASSERT_TRUE(absent.loaded) << U8(absent.error);
    // The library itself opens, so loaded is true, and the missing resource module shows only in
    // the status.
    EXPECT_EQ(absent.status, VNRX_RET_ERROR);
    // The empty list shows that the resource module is looked for before the first registration,
    // so a failed load has nothing to take back.
    EXPECT_TRUE(vnhost::DynamicLinkerCalls().empty());
    EXPECT_FALSE(vnhost::CommandExists(kCommand));
    EXPECT_FALSE(vnhost::ServiceRegistered(kService));
    vnhost::UnloadAllModules();

    // With its resource module beside it (a folder the host adds when it loads a module) it loads.
    vnhost::ResetHost();
    // VnSecOptX.vrx loses its extension and gains "Res.dll", which makes VnSecOptXRes.dll. The
    // content is the ordinary resource module under that name.
    fs::copy_file(BinDir() / "VnSecOptRes.dll", TempDir() / "VnSecOptXRes.dll");
    vnhost::ModuleLoadResult found = vnhost::LoadModule(renamed);
    ASSERT_TRUE(found.loaded) << U8(found.error);
    EXPECT_EQ(found.status, VNRX_RET_OK);
    ExpectLoaded();
    vnhost::UnloadAllModules();

    // Only the bare name is loaded: VnSecOptRes.dll comes from the host program's folder even when
    // the module lies in a folder without it.
    vnhost::ResetHost();
    fs::create_directories(TempDir() / "elsewhere");
    fs::copy_file(BinDir() / "VnSecOpt.vrx", TempDir() / "elsewhere" / "VnSecOpt.vrx");
    vnhost::ModuleLoadResult hostFolder = vnhost::LoadModule(U16((TempDir() / "elsewhere" / "VnSecOpt.vrx").string()));
    ASSERT_TRUE(hostFolder.loaded) << U8(hostFolder.error);
    EXPECT_EQ(hostFolder.status, VNRX_RET_OK);
    ExpectLoaded();
}

TEST_F(ModuleEntryTest, OtherMessagesChangeNothing) {
    ASSERT_EQ(vnhost::LoadModule(ModulePath()).status, VNRX_RET_OK);
    // Takes a further reference on the library that the host has already loaded, so the exports
    // called below act on that same instance. FreeLibrary at the end gives this reference back.
    HMODULE module = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(module, nullptr);
    auto entry = reinterpret_cast<VnRxEntryPointFn>(Export(module, "vnrxEntryPoint"));
    auto version = reinterpret_cast<VnRxGetApiVersionFn>(Export(module, "vnrxGetApiVersion"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(version, nullptr);

    EXPECT_EQ(version(), 0x130000u);
    // Values 1 and 2 are left out. Every other message has to return OK, accept a null argument
    // and leave the registrations as they are, including 0 and the largest 32-bit value.
    for (uint32_t message : {0u, 3u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(entry(message, nullptr), VNRX_RET_OK) << message;
        ExpectLoaded();
        EXPECT_EQ(vnhost::ServiceRegistrationCount(kService), 1);
    }
    FreeLibrary(module);
}

TEST_F(ModuleEntryTest, CommandRestoresTheResourceHandle) {
    SetComponentData(R"({"digitalIds": [{"subject": "Ada Example", "issuer": "Example CA",
        "serialNumber": "01A2", "date": "2029-06-15", "usable": true}],
        "providers": [{"providerType": 1, "providerName": "Example Base Provider", "displayName": "RC4",
        "algorithmId": 26625, "minKeyLength": 40, "maxKeyLength": 128, "defaultKeyLength": 128, "default": true}]})");
    ASSERT_EQ(vnhost::LoadModule(ModulePath()).status, VNRX_RET_OK);
    // Fetched only to have the handle that must be current while the dialog is open.
    HMODULE resources = LoadResourceLibrary();

    AFX_MODULE_STATE* state = AfxGetModuleState();
    const HINSTANCE saved = state->m_hCurrentResourceHandle;
    // A made-up value that is only stored and compared, never used as a module. It differs from
    // null and from the resource module, so a command that merely cleared the handle would be
    // noticed.
    const HINSTANCE before = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x5EC0));
    state->m_hCurrentResourceHandle = before;

    for (int run = 0; run < 2; ++run) {
        HINSTANCE during = nullptr;
        bool opened = false;
        // Has to be set up before the command runs, because the command does not return while its
        // modal dialog is open. The callback notes the current handle and clicks Cancel, which
        // lets the command finish.
        vnui::OnNextModal(IDD_SECURITY_OPTIONS, [&](HWND dialog) {
            opened = true;
            during = AfxGetModuleState()->m_hCurrentResourceHandle;
            vnui::UserClick(vnui::FindControl(dialog, IDCANCEL));
        });
        ASSERT_TRUE(vnhost::RunCommand(kCommand));
        // When no dialog came up, the callback is still waiting. It refers to locals of this pass,
        // so it has to be withdrawn before they go out of scope.
        if (!opened) vnui::CancelNextModal(IDD_SECURITY_OPTIONS);
        EXPECT_TRUE(opened) << run;
        EXPECT_EQ(during, resources) << run;
        // The second run checks that the first one left the handle as it found it.
        EXPECT_EQ(state->m_hCurrentResourceHandle, before) << run;
    }
    // The module state outlives this test, so the made-up handle must not stay in it.
    state->m_hCurrentResourceHandle = saved;
}

TEST(ResourceHandleScopeTest, RestoresOnEveryWayOut) {
    AFX_MODULE_STATE* state = AfxGetModuleState();
    const HINSTANCE saved = state->m_hCurrentResourceHandle;
    const HINSTANCE outer = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x1000));
    const HINSTANCE inner = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x2000));
    state->m_hCurrentResourceHandle = nullptr;
    // The handle goes from null to outer to inner. The end of the inner block brings outer back,
    // and the exception then destroys the first scope on its way to the handler, so null is
    // current again after it.
    try {
        CResourceHandleScope first(outer);
        EXPECT_EQ(state->m_hCurrentResourceHandle, outer);
        {
            CResourceHandleScope second(inner);
            EXPECT_EQ(state->m_hCurrentResourceHandle, inner);
        }
        EXPECT_EQ(state->m_hCurrentResourceHandle, outer);
        throw std::runtime_error("dialog failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(state->m_hCurrentResourceHandle, nullptr);
    state->m_hCurrentResourceHandle = saved;
}

TEST(ResourceModuleNameTest, ReplacesTheExtensionAndKeepsTheFileName) {
    // A name of nullopt means that the function has to return null. The cases cover a dot in a
    // folder name, which must not be taken for the extension, a name that is nothing but an
    // extension, and paths with no dot at all.
    struct Case {
        std::u16string path;
        size_t bufferSize;
        std::optional<std::u16string> name;
    };
    // 1016 + 4 is the 1020 of the path. The result needs 1016 + 7 for "Res.dll" + 1 for the
    // terminator, exactly 1024. One more character in the stem makes 1025, and the function must
    // return null.
    const std::u16string longStem(1016, u'p');  // with ".vrx" 1020 units: suffix and terminator just fit
    const Case cases[] = {
        {u"\\work\\main\\build\\bin\\VnSecOpt.vrx", 1024, u"VnSecOptRes.dll"},
        {u"VnSecOpt.vrx", 1024, u"VnSecOptRes.dll"},
        {u"\\opt\\v1.2\\Mod.vrx", 1024, u"ModRes.dll"},
        {u".vrx", 1024, u"Res.dll"},
        {u"vrx", 1024, std::nullopt},
        {u"", 1024, std::nullopt},
        {longStem + u".vrx", 1024, longStem + u"Res.dll"},
        {longStem + u"q.vrx", 1024, std::nullopt},
        {u"VnSecOpt.vrx", 12, std::nullopt},  // no terminator inside the buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.path.substr(0, 40)));
        // Always large enough for the path and its terminator, even when the size passed on is
        // smaller. For the last case it holds 13 units while the function is told 12, so the
        // terminator lies just outside the range it may read.
        std::vector<WCHAR> buffer(std::max(c.bufferSize, c.path.size() + 1), u'\0');
        std::copy(c.path.begin(), c.path.end(), buffer.begin());
        const WCHAR* name = ResourceModuleFileName(buffer.data(), c.bufferSize);
        if (!c.name) {
            EXPECT_EQ(name, nullptr);
        } else {
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(std::u16string(name), *c.name);
        }
    }
}

// The module exports exactly its three functions; everything else stays inside it.
TEST(ModuleExportsTest, ExactlyTheThreeFunctions) {
    const fs::path module = BinDir() / "VnSecOpt.vrx";
    ASSERT_TRUE(fs::exists(module)) << module;
    // Lists the dynamic symbols that the module itself defines, leaving out those it imports. The
    // quotes keep a path with spaces in one piece.
    const std::string command = "nm -D --defined-only '" + module.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // The symbol's name is the last field of a line, after the address and the type letter.
        size_t last = text.rfind(' ');
        if (last != std::string::npos)
            names.insert(text.substr(last + 1));
    }
    // A failed nm is reported here as such, instead of appearing as a wrong set of exports.
    ASSERT_EQ(pclose(pipe), 0);
    // Compares the whole set, so an additional export fails the test just as a missing one does.
    EXPECT_EQ(names, (std::set<std::string>{"VnSecOpt", "vnrxEntryPoint", "vnrxGetApiVersion"}));
}

}  // namespace
