// The vnreg command run as a person would, against the test's registry folder.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "ComponentsFixture.h"

namespace {

// What one run of the command left behind. A code of -1 means that it did not end by a normal
// exit, for example because fork failed or a signal killed it.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Reads in binary so that UTF-16 text and zero bytes come back unchanged. A file that cannot be
// opened gives an empty string.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the low byte first whatever the host's byte order, and adds no terminator: u"a" becomes
// 61 00. SzBytes adds the two zero bytes where they are wanted.
std::string Utf16Le(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char(c >> 8));
    }
    return bytes;
}

// REG_SZ data as the platform stores it: UTF-16LE with its terminator.
std::string SzBytes(const std::u16string& text) { return Utf16Le(text) + std::string(2, '\0'); }

// Stores the bytes exactly as given, so a test can write a string without its terminator. An empty
// key name addresses the root of the hive. The ASSERT leaves just this helper, so the calling test
// runs on after a failure to create the key.
void SetRegRaw(HKEY root, const std::u16string& key, const std::u16string& name, DWORD type, const std::string& bytes) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(h, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

// Runs the real program in a child process and collects its exit code and both output streams.
// Tests prepare and inspect the registry from their own process through the API, so each check
// also shows that the two processes see the same stored data.
class VnregTest : public ComponentsTest {
protected:
    // Starts the program directly and not through a shell, so quotes, backslashes and percent
    // signs in the arguments arrive untouched. Both output files are truncated on each call, so an
    // Outcome holds the text of its own run.
    Outcome Vnreg(const std::vector<std::string>& args) {
        const std::string exe = (BinDir() / "vnreg").string();
        const std::string outPath = (TempDir() / "vnreg.out").string(), errPath = (TempDir() / "vnreg.err").string();
        // The pointers refer to strings owned by exe and args, which outlive the call. The array
        // is complete before the fork, with the null entry at its end that execv requires.
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // With /dev/null as input, a question from the program meets end of file at once
            // instead of waiting for a person. The overwrite test below relies on this as its
            // missing answer.
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Descriptors 0 to 2 survive execv, so the new program inherits these files as its
            // standard streams.
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            execv(exe.c_str(), argv.data());
            // Reached only if execv failed. _exit ends the child without running the test
            // program's exit handlers or flushing its copied buffers, and 127 matches neither of
            // the codes that the tests expect.
            _exit(127);
        }
        Outcome outcome;
        int status = 0;
        // Waiting comes before the files are read, so their contents are complete. A child ended
        // by a signal has no exit status and leaves the code at -1.
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
        outcome.out = ReadAll(outPath);
        outcome.err = ReadAll(errPath);
        return outcome;
    }
};

const char kOk[] = "The operation completed successfully.\n";

}  // namespace

TEST_F(VnregTest, AddQueryAndDeleteValues) {
    const std::string key = "HKCU\\Software\\VnregTest";
    // The rows cover the defaults as well: without /t the type is REG_SZ, and without /d the data
    // is an empty string. Type names are accepted in lower case. Numbers may be decimal or hex and
    // are stored low byte first, so 26 becomes 1a 00 00 00.
    const struct {
        std::vector<std::string> args;
        const char16_t* name;
        DWORD type;
        // Data with zero bytes is built with an explicit length, since a plain literal would end
        // at the first zero.
        std::string bytes;
    } adds[] = {
        {{"/v", "Text", "/d", "C:\\dir \"q\""}, u"Text", REG_SZ, SzBytes(u"C:\\dir \"q\"")},
        {{"/v", "Expand", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%\\a"}, u"Expand", REG_EXPAND_SZ, SzBytes(u"%TEMP%\\a")},
        {{"/v", "Count", "/t", "reg_dword", "/d", "26"}, u"Count", REG_DWORD, std::string("\x1a\0\0\0", 4)},
        {{"/v", "Hex", "/t", "REG_DWORD", "/d", "0xFFFFFFFF"}, u"Hex", REG_DWORD, std::string("\xff\xff\xff\xff", 4)},
        {{"/ve", "/d", "default"}, u"", REG_SZ, SzBytes(u"default")},
        {{"/v", "Empty"}, u"Empty", REG_SZ, SzBytes(u"")},
    };
    for (const auto& add : adds) {
        // Each command reads: add, key, the row's switches, /f. Every row has at least two
        // switches, which is what the trace line with args[2] and args[3] needs.
        std::vector<std::string> args{"add", key};
        args.insert(args.end(), add.args.begin(), add.args.end());
        args.push_back("/f");
        const Outcome o = Vnreg(args);
        SCOPED_TRACE(args[2] + " " + args[3]);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out, kOk);
        const RegData stored = ReadReg(HKEY_CURRENT_USER, u"Software\\VnregTest", add.name);
        EXPECT_EQ(stored.type, add.type);
        EXPECT_EQ(stored.bytes, add.bytes);
    }

    // Without /f an existing value is kept unless the user agrees (no answer here).
    Outcome o = Vnreg({"add", key, "/v", "Text", "/d", "other"});
    // The unanswered question counts as a refusal, so the command reports failure and the value
    // from the loop above must still be there.
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(ReadReg(HKEY_CURRENT_USER, u"Software\\VnregTest", u"Text").bytes, SzBytes(u"C:\\dir \"q\""));

    o = Vnreg({"query", key, "/v", "Text"});
    EXPECT_EQ(o.code, 0);
    EXPECT_NE(o.out.find("HKEY_CURRENT_USER\\Software\\VnregTest\n    Text    REG_SZ    C:\\dir \"q\"\n"),
              std::string::npos)
        << o.out;
    // The long root name is accepted like the short one. Without /v all values are shown: the
    // number added as 26 comes out in hex as 0x1a, and the unnamed value appears as (Default).
    o = Vnreg({"query", "HKEY_CURRENT_USER\\Software\\VnregTest"});
    EXPECT_NE(o.out.find("    Count    REG_DWORD    0x1a\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("    (Default)    REG_SZ    default\n"), std::string::npos) << o.out;

    // The three deletions go from narrow to wide: /v removes one value and leaves its neighbours,
    // /va removes all values but keeps the key, and with neither the key itself goes.
    o = Vnreg({"delete", key, "/v", "Text", "/f"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_FALSE(ReadReg(HKEY_CURRENT_USER, u"Software\\VnregTest", u"Text").found);
    EXPECT_TRUE(ReadReg(HKEY_CURRENT_USER, u"Software\\VnregTest", u"Count").found);
    o = Vnreg({"delete", key, "/va", "/f"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_FALSE(ReadReg(HKEY_CURRENT_USER, u"Software\\VnregTest", u"Count").found);
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, u"Software\\VnregTest"));
    o = Vnreg({"delete", key, "/f"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, u"Software\\VnregTest"));
}

TEST_F(VnregTest, ExportThenImportRestoresEveryValueByteExact) {
    // Picked for what is easily lost in a text format: a string of 6 bytes without terminator,
    // quotes and an equals sign in a value name, characters outside ASCII, and a number with its
    // top bit set (0a 00 00 80 is 0x8000000a). Sub has no value of its own, so Deeper must be
    // reached through an empty key.
    const struct {
        const char16_t* key;
        const char16_t* name;
        DWORD type;
        std::string bytes;
    } values[] = {
        {u"Software\\VnregTrip", u"Plain", REG_SZ, SzBytes(u"a \"quoted\" \\ path")},
        {u"Software\\VnregTrip", u"", REG_SZ, SzBytes(u"default")},
        {u"Software\\VnregTrip", u"Unterminated", REG_SZ, Utf16Le(u"abc")},
        {u"Software\\VnregTrip", u"Name \"with\" = sign", REG_SZ, SzBytes(u"x")},
        {u"Software\\VnregTrip", u"Unicode", REG_SZ, SzBytes(u"Gr\u00fc\u00dfe \u2713")},
        {u"Software\\VnregTrip", u"Num", REG_DWORD, std::string("\x0a\0\0\x80", 4)},
        {u"Software\\VnregTrip", u"Expand", REG_EXPAND_SZ, SzBytes(u"%HOME%\\x")},
        {u"Software\\VnregTrip", u"Bin", REG_BINARY, std::string("\0\x01\xff", 3)},
        {u"Software\\VnregTrip\\Sub\\Deeper", u"Leaf", REG_SZ, SzBytes(u"leaf")},
    };
    for (const auto& v : values) SetRegRaw(HKEY_LOCAL_MACHINE, v.key, v.name, v.type, v.bytes);

    const std::string file = (TempDir() / "trip.reg").string();
    Outcome o = Vnreg({"export", "HKLM\\Software\\VnregTrip", file, "/y"});
    ASSERT_EQ(o.code, 0) << o.err;
    const std::string exported = ReadAll(file);
    EXPECT_EQ(exported.substr(0, 2), "\xff\xfe");
    // The header has 36 characters, so it takes 72 bytes in UTF-16LE, starting after the two bytes
    // of the byte order mark.
    EXPECT_EQ(exported.substr(2, 72), Utf16Le(u"Windows Registry Editor Version 5.00"));

    // With the tree gone, whatever is read back below can have come only from the exported file.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\VnregTrip"), ERROR_SUCCESS);
    o = Vnreg({"import", file});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, kOk);
    for (const auto& v : values) {
        const RegData stored = ReadReg(HKEY_LOCAL_MACHINE, v.key, v.name);
        EXPECT_TRUE(stored.found) << Narrow(v.name, std::char_traits<char16_t>::length(v.name));
        EXPECT_EQ(stored.type, v.type);
        EXPECT_EQ(stored.bytes, v.bytes);
    }
}

TEST_F(VnregTest, ImportReadsEitherEncodingAndAppliesDeletions) {
    // One file with the syntax a person may use: a comment, escaped backslashes, the default value
    // as @, a hex list continued on the next line, a value deleted with "=-" and a key deleted
    // with a leading minus. The hex bytes 25 00 41 00 25 00 00 00 are "%A%" with its terminator.
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n"
        u"\r\n"
        u"; set up by a person\r\n"
        u"[HKEY_CURRENT_USER\\Software\\VnregImport]\r\n"
        u"\"Text\"=\"one \\\\ two \u00e9\"\r\n"
        u"@=\"default\"\r\n"
        u"\"Count\"=dword:0000000a\r\n"
        u"\"Path\"=hex(2):25,00,41,00,\\\r\n"
        u"  25,00,00,00\r\n"
        u"\"Gone\"=-\r\n"
        u"\r\n"
        u"[-HKEY_CURRENT_USER\\Software\\VnregImport\\Old]\r\n";
    std::string utf8;
    for (char16_t c : text) {
        // Two bytes are enough for characters up to U+07FF, and the one used here is U+00E9: 0xC0
        // | 3 gives C3 and 0x80 | 0x29 gives A9. A character above that range would need a third
        // branch.
        if (c < 0x80) {
            utf8.push_back(char(c));
        } else {
            utf8.push_back(char(0xC0 | (c >> 6)));
            utf8.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    const struct {
        const char* name;
        std::string bytes;
    } encodings[] = {
        {"UTF-8", utf8},
        {"UTF-8 with BOM", "\xef\xbb\xbf" + utf8},
        {"UTF-16LE with BOM", "\xff\xfe" + Utf16Le(text)},
    };
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.name);
        // The value and the key that the file deletes are made anew in each round, since the round
        // before removed them. Otherwise their absence afterwards would prove nothing.
        SetRegRaw(HKEY_CURRENT_USER, u"Software\\VnregImport", u"Gone", REG_SZ, SzBytes(u"old"));
        SetRegRaw(HKEY_CURRENT_USER, u"Software\\VnregImport\\Old", u"V", REG_SZ, SzBytes(u"old"));
        const Outcome o = Vnreg({"import", WriteFile("in.reg", e.bytes).string()});
        ASSERT_EQ(o.code, 0) << o.err;
        const std::u16string key = u"Software\\VnregImport";
        EXPECT_EQ(ReadReg(HKEY_CURRENT_USER, key, u"Text").bytes, SzBytes(u"one \\ two \u00e9"));
        EXPECT_EQ(ReadReg(HKEY_CURRENT_USER, key, u"").bytes, SzBytes(u"default"));
        EXPECT_EQ(ReadReg(HKEY_CURRENT_USER, key, u"Count").bytes, std::string("\x0a\0\0\0", 4));
        const RegData path = ReadReg(HKEY_CURRENT_USER, key, u"Path");
        EXPECT_EQ(path.type, DWORD(REG_EXPAND_SZ));
        EXPECT_EQ(path.bytes, SzBytes(u"%A%"));
        EXPECT_FALSE(ReadReg(HKEY_CURRENT_USER, key, u"Gone").found);
        EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, u"Software\\VnregImport\\Old"));
        // Clears the results, so the next encoding cannot pass on values that the previous one
        // wrote.
        RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    }
}

TEST_F(VnregTest, MalformedImportChangesNothing) {
    // Line 2 deletes a key and line 4 writes a value: neither may happen when line 5 is bad.
    const std::string good =
        "Windows Registry Editor Version 5.00\n"
        "[-HKEY_CURRENT_USER\\Software\\VnregKeep]\n"
        "[HKEY_CURRENT_USER\\Software\\VnregBad]\n"
        "\"Good\"=\"yes\"\n";
    const struct {
        std::string file;
        const char* line;
    } cases[] = {
        {good + "\"Num\"=dword:123456789\n", "Line 5"},
        {good + "\"Open\"=\"unterminated\n", "Line 5"},
        {good + "\"Esc\"=\"a\\qb\"\n", "Line 5"},
        {good + "Name=\"no quotes\"\n", "Line 5"},
        {good + "\"Hex\"=hex:1,02\n", "Line 5"},
        {good + "\"Word\"=word:1\n", "Line 5"},
        {good + "[HKEY_CLASSES_ROOT\\Software\\X]\n", "Line 5"},
        {good + "[-HKEY_CURRENT_USER]\n", "Line 5"},
        {good + "\"Tail\"=\"x\" junk\n", "Line 5"},
        {"Windows Registry Editor Version 4.00\n[HKEY_CURRENT_USER\\Software\\VnregBad]\n", "Line 1"},
        {std::string("\xff\xfe") + std::string("W\0i\0", 4), "Line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        SetRegRaw(HKEY_CURRENT_USER, u"Software\\VnregKeep", u"V", REG_SZ, SzBytes(u"kept"));
        const Outcome o = Vnreg({"import", WriteFile("bad.reg", c.file).string()});
        EXPECT_EQ(o.code, 1);
        // Searching backwards from position 0 can match only at the very start, so this tests that
        // the text begins with "ERROR: ".
        EXPECT_EQ(o.err.rfind("ERROR: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.line), std::string::npos) << o.err;
        EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, u"Software\\VnregBad"));
        EXPECT_TRUE(ReadReg(HKEY_CURRENT_USER, u"Software\\VnregKeep", u"V").found);
    }
}

TEST_F(VnregTest, BadArgumentsFailWithOneErrorLine) {
    const std::string missing = (TempDir() / "missing.reg").string();
    const std::string target = "HKCU\\Software\\VnregArgs";
    // None of these commands may succeed, so the target key never exists and can also serve as the
    // key that query, delete and export fail to find. 4294967296 is one more than 0xFFFFFFFF, the
    // largest value a DWORD holds.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"add", "HKXX\\Software\\VnregArgs", "/f"}, "Invalid key name"},
        {{"add", "Software\\VnregArgs", "/f"}, "Invalid key name"},
        {{"add", "HKCU\\Software\\\\VnregArgs", "/f"}, "Invalid key name"},
        {{"add", target, "/v", "X", "/t", "REG_QWORD", "/d", "1", "/f"}, "Unsupported registry type"},
        {{"add", target, "/v", "X", "/t", "REG_DWORD", "/d", "12x", "/f"}, "Invalid DWORD data"},
        {{"add", target, "/v", "X", "/t", "REG_DWORD", "/d", "4294967296", "/f"}, "Invalid DWORD data"},
        {{"add", target, "/v", "X", "/ve", "/f"}, "Invalid syntax"},
        {{"query", target}, "unable to find"},
        {{"query", "HKLM\\Software\\Classes", "/v", "NoSuchValue"}, "unable to find"},
        {{"delete", target, "/f"}, "unable to find"},
        {{"delete", "HKLM\\Software\\Classes", "/v", "NoSuchValue", "/f"}, "unable to find"},
        {{"import", missing}, "Cannot open"},
        {{"export", target, (TempDir() / "out.reg").string(), "/y"}, "unable to find"},
        {{"frobnicate", target}, "unknown operation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Outcome o = Vnreg(c.args);
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err.rfind("ERROR: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // Exactly one line break means one complete line, with no usage text or second message
        // after it.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        // An add with a bad type or bad data must be refused before the key is created, or an
        // empty key would remain.
        EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, u"Software\\VnregArgs"));
    }
}

TEST_F(VnregTest, AWholeHiveExportsAndImportsBack) {
    SetRegRaw(HKEY_CURRENT_USER, u"Software\\VnregHive", u"A", REG_SZ, SzBytes(u"a"));
    SetRegRaw(HKEY_CURRENT_USER, u"Software\\VnregHive\\Sub", u"", REG_DWORD, std::string("\x05\0\0\0", 4));
    // The empty key name puts this value directly on the root of the hive, which an export that
    // handled only subkeys would miss.
    SetRegRaw(HKEY_CURRENT_USER, u"", u"AtTheRoot", REG_SZ, SzBytes(u"root"));
    const std::string file = (TempDir() / "all.reg").string();
    Outcome o = Vnreg({"export", "HKCU", file, "/y"});
    ASSERT_EQ(o.code, 0) << o.err;

    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\VnregHive"), ERROR_SUCCESS);
    HKEY root = nullptr;
    // Opening the empty subkey gives a handle to the root itself. The root is not deleted as a
    // tree, so its value has to be removed on its own.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"", 0, KEY_ALL_ACCESS, &root), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(root, u"AtTheRoot"), ERROR_SUCCESS);
    RegCloseKey(root);
    o = Vnreg({"import", file});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(ReadReg(HKEY_CURRENT_USER, u"Software\\VnregHive", u"A").bytes, SzBytes(u"a"));
    EXPECT_EQ(ReadReg(HKEY_CURRENT_USER, u"Software\\VnregHive\\Sub", u"").bytes, std::string("\x05\0\0\0", 4));
    EXPECT_EQ(ReadReg(HKEY_CURRENT_USER, u"", u"AtTheRoot").bytes, SzBytes(u"root"));
}

TEST_F(VnregTest, ClassesQueryShowsWhichHiveEachRegistrationComesFrom) {
    // HKEY_CLASSES_ROOT is a merged view of Software\Classes in both hives, with the user's
    // entries before the machine's. Writing below the real paths and querying through HKCR shows
    // how the two are combined.
    const std::u16string clsid = u"Software\\Classes\\CLSID\\{0D0D0D0D-1111-2222-3333-444444444444}";
    SetRegRaw(HKEY_LOCAL_MACHINE, clsid, u"", REG_SZ, SzBytes(u"machine's"));
    SetRegRaw(HKEY_LOCAL_MACHINE, clsid, u"AppID", REG_SZ, SzBytes(u"machine only"));
    SetRegRaw(HKEY_LOCAL_MACHINE, clsid + u"\\InprocServer32", u"", REG_SZ, SzBytes(u"/machine/x.dll"));
    SetRegRaw(HKEY_LOCAL_MACHINE, clsid + u"\\ProgID", u"", REG_SZ, SzBytes(u"Vn.Thing"));
    SetRegRaw(HKEY_CURRENT_USER, clsid, u"", REG_SZ, SzBytes(u"user's"));
    SetRegRaw(HKEY_CURRENT_USER, clsid + u"\\InprocServer32", u"", REG_SZ, SzBytes(u"/user/x.dll"));

    const std::string key = "HKCR\\CLSID\\{0D0D0D0D-1111-2222-3333-444444444444}";
    const std::string shown = "HKEY_CLASSES_ROOT\\CLSID\\{0D0D0D0D-1111-2222-3333-444444444444}";
    Outcome o = Vnreg({"query", key});
    ASSERT_EQ(o.code, 0) << o.err;
    // The default value and InprocServer32 exist in both hives and must be shown as the user's.
    // AppID and ProgID exist only in the machine's hive and must still appear, so the merge works
    // per value and per subkey and does not let one whole key hide the other.
    for (const std::string& line : std::vector<std::string>{
             "    (Default)    REG_SZ    user's    (from HKEY_CURRENT_USER)\n",
             "    AppID    REG_SZ    machine only    (from HKEY_LOCAL_MACHINE)\n",
             shown + "\\InprocServer32    (from HKEY_CURRENT_USER)\n",
             shown + "\\ProgID    (from HKEY_LOCAL_MACHINE)\n",
         })
        EXPECT_NE(o.out.find(line), std::string::npos) << line << "in\n" << o.out;
    o = Vnreg({"query", key + "\\InprocServer32", "/ve"});
    EXPECT_NE(o.out.find("    (Default)    REG_SZ    /user/x.dll    (from HKEY_CURRENT_USER)\n"), std::string::npos)
        << o.out;
}

TEST_F(VnregTest, ADamagedHiveIsNamedAndLeftAsItIs) {
    // Each hive is a database file of its own in this folder, which is why damage to one can leave
    // the other usable.
    const std::filesystem::path hive = std::filesystem::path(getenv("VN_REGISTRY_DIR")) / "hkcu.db";
    const std::string damaged(8192, 'x');
    // Put in place by rename, as a new file: this process's own connection notices it too.
    std::filesystem::rename(WriteFile("damaged.db", damaged), hive);
    // A read, a write, the merged classes view and an import each meet the damaged hive by a
    // different route, and all must end in the same message.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"query", "HKCU\\Software"},
             {"add", "HKCU\\Software\\VnregDamaged", "/v", "X", "/d", "1", "/f"},
             {"query", "HKCR\\CLSID"},
             {"import", WriteFile("in.reg", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\X]\n")
                            .string()},
         }) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Outcome o = Vnreg(args);
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err, "ERROR: The registry database is damaged: " + hive.string() + "\n");
        // Compared after every command, so one that replaced or rebuilt the file would be caught
        // at once. The user's data might still be recovered from a damaged file, but not from a
        // fresh one put in its place.
        EXPECT_EQ(ReadAll(hive), damaged);
    }
    EXPECT_EQ(Vnreg({"add", "HKLM\\Software\\VnregFine", "/f"}).code, 0) << "the other hive works";
    std::filesystem::remove(hive);
}
