// The time-stamp source list of the Digital signatures page: its entries from the file, the server
// name handed to the store, the drawing's server selected, the status line.
#include <sys/stat.h>

#include "DigSigTestSupport.h"

namespace {

const std::string kUtf8Mark = "\xEF\xBB\xBF";

class TimeServerListTest : public DigSigPageTest {
protected:
    void SetUp() override {
        DigSigPageTest::SetUp();
        SetComponentData(DigSigComponentJson({{"Ada Example", "Example CA", "01A2"}}));
    }

    // The entries after the fixed two.
    std::vector<std::u16string> FileEntries() {
        // The result leaves through this captured vector because ASSERT macros need a function
        // returning void, which the lambda is. If one fails, the list stays empty. The fixed
        // entries and the selection of entry 0 are checked on each call, so this helper suits only
        // pages opened without a drawing that asks for a time stamp.
        std::vector<std::u16string> entries;
        RunPage([&](CDigSigTab& page) {
            const vnui::ControlState combo = PageState(page, IDC_TIMESERVER_COMBO);
            // Guards the iterator begin() + 2 below, which would be out of range in a shorter
            // list.
            ASSERT_GE(combo.items.size(), 2u);
            WCHAR computer[1024];
            DWORD size = 1024;
            ASSERT_TRUE(GetComputerNameW(computer, &size));
            EXPECT_EQ(U8(combo.items[0]), U8(Str(IDS_TIMESTAMP_NONE)));
            EXPECT_EQ(U8(combo.items[1]), U8(Str(IDS_TIMESTAMP_NO_SERVER) + u" (" + computer + u")"));
            EXPECT_EQ(combo.selection, std::vector<int>{0});
            entries.assign(combo.items.begin() + 2, combo.items.end());
        });
        return entries;
    }
};

// Puts the FF FE mark in front, so the reader picks the UTF-16 decoder by itself.
std::string Utf16Le(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t u : text) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

TEST_F(TimeServerListTest, EntriesComeFromTheFileUpToTheFirstEmptyLine) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::u16string> entries;
    };
    // The list ends at the first empty line and leaves out lines whose first character is ';'.
    // That test comes after decoding, so "\U+003Bhidden" is dropped, while " ;kept" stays because
    // of its blank. The empty rest behind a line of exactly 1023 characters does not end the list:
    // "y" is still read, and the real empty line after it keeps "z" out. A UTF-8 character above
    // U+FFFF at line start ends it as well, so "y" and "z" are missing there.
    const Case cases[] = {
        {"third line empty", "A (a.test)\r\nB (b.test)\r\n\r\nC (c.test)\r\n", {u"A (a.test)", u"B (b.test)"}},
        {"comment lines", ";skipped\n ;kept\nX\n", {u" ;kept", u"X"}},
        {"long line", std::string(2500, 'x') + "\ny\n",
         {std::u16string(1023, u'x'), std::u16string(1023, u'x'), std::u16string(454, u'x'), u"y"}},
        {"line of exactly 1023", std::string(1023, 'x') + "\r\ny\n\nz\n", {std::u16string(1023, u'x'), u"y"}},
        {"lone CR", "A\r(a.test)\n", {u"A(a.test)"}},
        {"Ctrl-Z", "A\nB\x1A" "C\nD\n", {u"A", u"B"}},
        {"escapes", "\\u+00e9 (e.test)\n\\U+003Bhidden\nlast\n", {u"\u00e9 (e.test)", u"last"}},
        {"escape after a mark", kUtf8Mark + "\\u+00e9\n", {u"\\u+00e9"}},
        {"UTF-8 above U+FFFF", kUtf8Mark + "a\xF0\x9F\x98\x80" "b\n", {u"a", u"b"}},
        {"UTF-8 above U+FFFF at line start", kUtf8Mark + "x\n\xF0\x9F\x98\x80y\nz\n", {u"x"}},
        {"UTF-16 surrogate pair", Utf16Le(u"a\xD83D\xDE00\r\nb\r\n"), {u"a\xD83D\xDE00", u"b"}},
        {"UTF-32 mark", std::string("\0\0\xFE\xFF\0\0\0a", 8), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetServerFile(c.bytes);
        const std::vector<std::u16string> entries = FileEntries();
        // Must be an ASSERT, because the loop below indexes both lists by the size of the first.
        ASSERT_EQ(entries.size(), c.entries.size());
        for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(U8(entries[i]), U8(c.entries[i])) << "entry " << i;
    }
}

// A FIFO or a device is no list; a huge file is read up to 16 MiB or 65,536 entries, whichever
// comes first. Each case ends at once instead of blocking or filling memory.
TEST_F(TimeServerListTest, OnlyARegularFileIsReadAndOnlyUpToItsLimits) {
    // Nothing opens this FIFO for writing, so an ordinary open for reading would wait without end.
    const std::filesystem::path fifo = TempDir() / "fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const std::string head = "First (first.test)\n";
    const std::filesystem::path sparse = WriteFile("sparse.txt", head);
    std::filesystem::resize_file(sparse, 200'000'000);  // NUL bytes: lines of 1023 characters
    // The head takes 19 of the 16,777,216 bytes. The other 16,777,197 give 16,399 full lines of
    // 1023 and a last one of 1020, so 16,400 entries plus the head make 16,401. That is below
    // 65,536, so the byte limit is the one that stops the reading.
    const size_t byteLimit = 16 * 1024 * 1024;

    std::string many;
    // 140,000 bytes are far below 16 MiB, so here the entry limit stops the reading.
    for (int i = 0; i < 70'000; ++i) many += "s\n";
    const std::filesystem::path manyLines = WriteFile("many.txt", many);

    const struct {
        const char* name;
        std::filesystem::path path;
        size_t entries;
    } cases[] = {
        {"FIFO", fifo, 0},
        {"device", "/dev/zero", 0},
        {"200 MB", sparse, 1 + (byteLimit - head.size() + 1022) / 1023},
        {"70,000 lines", manyLines, 65'536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetEnvironmentVariableW(u"KRMXSIGTIMESRVR", U16(c.path.string()).c_str());
        const std::vector<std::u16string> entries = FileEntries();
        EXPECT_EQ(entries.size(), c.entries);
        if (!entries.empty()) {
            EXPECT_EQ(U8(entries[0]), c.path == sparse ? "First (first.test)" : "s");
        }
    }
}

// The language folder beside the module is read only while KRMXSIGTIMESRVR names nothing.
TEST_F(TimeServerListTest, FileLocation) {
    // The module is copied into the temporary folder so that the language folder beside it can be
    // the test's own. VN_BIN_DIR has to be set and name the folder that holds the DLL.
    const std::filesystem::path install = TempDir() / "install";
    std::filesystem::create_directories(install);
    std::filesystem::copy_file(std::filesystem::path(std::getenv("VN_BIN_DIR")) / "VnSecOptRes.dll",
                               install / "VnSecOptRes.dll");
    WriteFile("install/xx-YY/timesrvr.txt", "Language folder (lang.test)\n");
    const std::filesystem::path other = WriteFile("elsewhere/list.txt", "Elsewhere (other.test)\n");

    HMODULE module = LoadLibraryW(U16((install / "VnSecOptRes.dll").string()).c_str());
    ASSERT_NE(module, nullptr);
    // The page finds its own folder through s_moduleInstance, so the copy takes its place while
    // the cases run.
    HINSTANCE savedInstance = s_moduleInstance;
    s_moduleInstance = module;
    vnhost::SetUiLanguage(u"xx-YY");

    struct Case {
        const char* name;
        const char16_t* variable;  // null: unset
        std::vector<std::u16string> entries;
    };
    // These strings need names of their own, because the cases keep just the pointers from
    // c_str().
    const std::u16string otherPath = U16(other.string());
    const std::u16string missing = U16((TempDir() / "missing.txt").string());
    // An empty variable counts as unset. A variable that names a missing file does not fall back
    // to the language folder: the list then has no entries from a file.
    const Case cases[] = {
        {"unset", nullptr, {u"Language folder (lang.test)"}},
        {"empty", u"", {u"Language folder (lang.test)"}},
        {"elsewhere", otherPath.c_str(), {u"Elsewhere (other.test)"}},
        {"missing file", missing.c_str(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetEnvironmentVariableW(u"KRMXSIGTIMESRVR", c.variable);
        const std::vector<std::u16string> entries = FileEntries();
        ASSERT_EQ(entries.size(), c.entries.size());
        for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(U8(entries[i]), U8(c.entries[i]));
    }
    // Put back before FreeLibrary, or it would go on referring to an unloaded module.
    s_moduleInstance = savedInstance;
    FreeLibrary(module);
}

// The store is told exactly the name; its verdict is set so that only that name passes.
TEST_F(TimeServerListTest, ServerNameRule) {
    struct Case {
        const char16_t* entry;
        const char* name;  // null: no server named
    };
    // The name runs from behind the last '(' to the last ')'. "(a(b)c)" therefore gives "b)c", and
    // "A (one) B (two)" gives "two". Without a '(' it starts at the beginning of the text; without
    // a ')', or with the ')' before the '(', it is empty. Blanks inside are kept. An empty name
    // still counts as a named server; an empty entry names none.
    const Case cases[] = {
        {u"Name (a.test)", "a.test"},  {u"no parentheses", ""},     {u")x(", ""},
        {u"A (one) B (two)", "two"},   {u"x (a.test", ""},          {u"x a.test)", "x a.test"},
        {u"()", ""},                   {u"a ( spaced )", " spaced "}, {u"(a(b)c)", "b)c"},
        {u"", nullptr},
    };
    CDigSigTab page;
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.entry));
        // The second round turns the answers around: the expected name fails, while other names
        // and no name would pass. A wrong name thus gives the wrong result in both rounds.
        for (bool pass : {true, false}) {
            DigSigServers servers;
            servers.servers = c.name ? "{\"" + std::string(c.name) + "\": " + (pass ? "true" : "false") + "}" : "{}";
            servers.none = c.name ? !pass : pass;
            servers.otherwise = !pass;
            SetComponentData(DigSigComponentJson({}, servers));
            // May stay null. When it is set, the reference belongs to the caller.
            IUnknown* result = nullptr;
            EXPECT_EQ(page.VerifyTimeServer(c.entry, &result), pass);
            if (result) result->Release();
        }
    }
}

TEST_F(TimeServerListTest, DrawingServerSelectsByPrefix) {
    SetServerFile("Server (x.test) primary\nServer (x.test)\n");
    struct Case {
        const char* name;
        uint32_t flags;
        const char16_t* timeServer;
        int selected;
    };
    // The comparison ignores case and takes the first entry that begins with the text, so entry 2
    // wins although entry 3 matches in full. The file's entries start at index 2. With a time
    // stamp but no match the choice is 1; without the flag it is 0, even if a server is named.
    const Case cases[] = {
        {"earlier entry beginning with the text wins", SECOPT_ADD_TIMESTAMP, u"server (X.TEST)", 2},
        {"no entry begins with it", SECOPT_ADD_TIMESTAMP, u"Nowhere (n.test)", 1},
        {"no server named", SECOPT_ADD_TIMESTAMP, nullptr, 1},
        // Only the file's entries are looked at: entry 0 would switch the time stamp off.
        {"empty text", SECOPT_ADD_TIMESTAMP, u"", 1},
        {"beginning of entry 0", SECOPT_ADD_TIMESTAMP, u"NO", 1},
        {"entry 1's text", SECOPT_ADD_TIMESTAMP, u"Time of", 1},
        {"no time stamp", 0, u"Server (x.test)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SecurityParams record = SignRecord(c.flags, nullptr, c.timeServer);
        vnhost::SetDrawingRecord(&record);
        RunPage([&](CDigSigTab& page) {
            EXPECT_EQ(PageState(page, IDC_TIMESERVER_COMBO).selection, std::vector<int>{c.selected});
        });
    }
}

TEST_F(TimeServerListTest, StatusFollowsTheUsersChoice) {
    SetServerFile("Good (good.test)\nDown (down.test)\n");
    DigSigServers servers;
    servers.servers = R"({"good.test": true, "down.test": false})";
    SetComponentData(DigSigComponentJson({{"Ada Example", "Example CA", "01A2"}}, servers));
    // Signing without SECOPT_ADD_TIMESTAMP makes the page open on entry 0, which explains the
    // first status checked below.
    const SecurityParams record = SignRecord(SECOPT_SIGN_DATA);
    vnhost::SetDrawingRecord(&record);
    RunPage([&](CDigSigTab& page) {
        const HWND combo = PageControl(page, IDC_TIMESERVER_COMBO);
        EXPECT_EQ(U8(PageState(page, IDC_TIMESERVER_STATUS).text), U8(Str(IDS_TIMESTAMP_NONE)));
        struct Step {
            int index;
            UINT status;
            bool warned;
        };
        // Each step changes the selection, and the failing server is followed by a good choice, so
        // a failure status that stuck would be seen.
        for (const Step& step : {Step{2, IDS_TIMESERVER_OK, false}, Step{3, IDS_TIMESERVER_FAIL, true},
                                 Step{1, IDS_TIMESERVER_OK, false}, Step{0, IDS_TIMESTAMP_NONE, false}}) {
            SCOPED_TRACE(step.index);
            // Cleared in each step so that the count below covers this selection alone.
            vnui::ClearMessageBoxes();
            ASSERT_TRUE(vnui::UserSelect(combo, step.index));
            vnui::ProcessEvents();
            EXPECT_EQ(U8(PageState(page, IDC_TIMESERVER_STATUS).text), U8(Str(step.status)));
            ASSERT_EQ(vnui::MessageBoxes().size(), step.warned ? 1u : 0u);
            if (step.warned) {
                const vnui::MessageBoxRecord& box = vnui::MessageBoxes()[0];
                EXPECT_EQ(U8(box.text), U8(Str(IDS_TIMESERVER_FAIL)));
                EXPECT_EQ(U8(box.caption), U8(Str(IDS_TIMESERVER_FAIL_CAPTION)));
                EXPECT_EQ(box.type, UINT(MB_OK | MB_ICONWARNING));
            }
            // The selection stays whatever the verdict.
            EXPECT_EQ(PageState(page, IDC_TIMESERVER_COMBO).selection, std::vector<int>{step.index});
        }
    });
}

}  // namespace
