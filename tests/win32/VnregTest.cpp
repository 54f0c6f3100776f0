// The vnreg command run as a person would, against the test's registry folder.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "Win32Fixture.h"

namespace {

// What one finished run left behind. The output texts are copied out of their files, so an Outcome
// stays valid after a later run has overwritten those files.
struct Outcome {
    // Keeps -1 when there is no exit status to report: the fork failed, or a signal ended the
    // program. A check for code 0, 1 or 2 then fails instead of passing by chance. A program that
    // could not be executed shows up as 127.
    int code = -1;
    std::string out;
    std::string err;
};

// Reads in binary mode so that bytes such as CR LF or NUL come back unchanged. A file that cannot
// be opened gives an empty string, the same as an empty file, so a test that needs the file to
// exist has to check that separately.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the low byte of each unit first, whatever the byte order of the host: U+00E9 becomes E9
// 00. No terminator and no byte order mark are added; callers append or prepend what they need,
// and the Unterminated case below relies on that.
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

// Stores a value from inside the test process, through the registry functions instead of the vnreg
// command, so a test can set up data of exact bytes. The size passed is that of the bytes given,
// so a string without its terminator is stored without one. A failing ASSERT here leaves only this
// helper: the calling test is marked as failed but goes on.
void SetRegRaw(HKEY root, const std::u16string& key, const std::u16string& name, DWORD type, const std::string& bytes) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(h, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

class VnregTest : public Win32Test {
protected:
    // Uses the default umask of Run. The arguments go to the program one by one with no shell
    // between, so backslashes, quotes, # and /? need no shell quoting.
    Outcome Vnreg(const std::vector<std::string>& args) { return Run((BinDir() / "vnreg").string(), args); }

    // Runs a program with the arguments, standard input from /dev/null.
    Outcome Run(const std::string& exe, const std::vector<std::string>& args, mode_t umaskBits = 022) {
        // Both names are the same for each run in a test, so runs must follow one another; two at
        // once would mix their output. O_TRUNC below clears what the run before left.
        const std::string outPath = (TempDir() / "vnreg.out").string(), errPath = (TempDir() / "vnreg.err").string();
        // The array is built before the fork and points into exe and args, which live until this
        // call returns. execv takes pointers to non-const characters, hence the casts. The first
        // entry is the program itself, so args must hold only what comes after it.
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // Set in the child only, so the umask of the test process stays as it was. The output
            // files are created with mode 0600, and neither 022 nor 077 takes away the owner's
            // bits, so the parent can read them afterwards.
            umask(umaskBits);
            // A question put to the user meets end of file at once. That is the "no answer" case
            // of the tests that leave out /f, and it keeps a run from waiting at a terminal.
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            execv(exe.c_str(), argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and stream buffers that
            // the child inherited from the test process; a plain exit would run them a second time
            // and could print test output twice.
            _exit(127);
        }
        Outcome outcome;
        int status = 0;
        // The order of the conditions matters: status is looked at only once waitpid has returned
        // this very child, and WEXITSTATUS has a meaning only after WIFEXITED. In any other case
        // the code stays at -1.
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
        outcome.out = ReadAll(outPath);
        outcome.err = ReadAll(errPath);
        return outcome;
    }
};

const char kOk[] = "The operation completed successfully.\n";

}  // namespace

// One key is carried through its whole life, so the steps depend on their order: the table fills
// it, the query reads what the table stored, and the three deletes narrow down from one value to
// all values to the key itself.
TEST_F(VnregTest, AddQueryAndDeleteValues) {
    const std::string key = "HKCU\\Software\\VnregTest";
    // Each row gives the options for add and what must then be stored. Numbers are held low byte
    // first: 26 is 0x1a and becomes 1a 00 00 00. The explicit length 4 is needed because a plain
    // literal would end at its first NUL. The last row gives neither type nor data and expects a
    // REG_SZ holding just its terminator.
    const struct {
        std::vector<std::string> args;
        const char16_t* name;
        DWORD type;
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
        std::vector<std::string> args{"add", key};
        args.insert(args.end(), add.args.begin(), add.args.end());
        args.push_back("/f");
        const Outcome o = Vnreg(args);
        // Items 0 and 1 are the operation and the key, so this names the row by its first option
        // and what follows it, for example "/v Text". A row therefore needs at least two entries.
        SCOPED_TRACE(args[2] + " " + args[3]);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out, kOk);
        // The stored value is read through the registry functions and not with vnreg query, so a
        // mistake that add and query had in common would still show.
        const RegData stored = ReadReg(HKEY_CURRENT_USER, u"Software\\VnregTest", add.name);
        EXPECT_EQ(stored.type, add.type);
        EXPECT_EQ(stored.bytes, add.bytes);
    }

    // Without /f an existing value is kept unless the user agrees (no answer here).
    Outcome o = Vnreg({"add", key, "/v", "Text", "/d", "other"});
    EXPECT_EQ(o.code, 1);
    // The old data has to be there still, since an exit code of 1 alone would not tell a refusal
    // from a write that was followed by an error.
    EXPECT_EQ(ReadReg(HKEY_CURRENT_USER, u"Software\\VnregTest", u"Text").bytes, SzBytes(u"C:\\dir \"q\""));

    o = Vnreg({"query", key, "/v", "Text"});
    EXPECT_EQ(o.code, 0);
    // The short root HKCU given on the command line is printed under its full name, the columns
    // are set apart by four spaces, and backslashes and quotes in the data are shown as they are,
    // without escaping.
    EXPECT_NE(o.out.find("HKEY_CURRENT_USER\\Software\\VnregTest\n    Text    REG_SZ    C:\\dir \"q\"\n"),
              std::string::npos)
        << o.out;
    o = Vnreg({"query", "HKEY_CURRENT_USER\\Software\\VnregTest"});
    EXPECT_NE(o.out.find("    Count    REG_DWORD    0x1a\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("    (Default)    REG_SZ    default\n"), std::string::npos) << o.out;

    o = Vnreg({"delete", key, "/v", "Text", "/f"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_FALSE(ReadReg(HKEY_CURRENT_USER, u"Software\\VnregTest", u"Text").found);
    // Count is still there, which shows that /v removed one value and not all of them. The next
    // step, /va, has to remove Count as well but leave the key.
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
    // Rows picked for what a text format can lose: quotes, backslashes and an equals sign in names
    // or data, the unnamed default value, characters beyond ASCII, a number with its top bit set,
    // and a subkey two levels down. Unterminated holds 6 bytes; if it came back with a terminator
    // it would be 8, and the comparison of bytes would fail.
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
    // The exported file has to begin with the UTF-16LE byte order mark FF FE. The heading after it
    // has 36 characters at two bytes each, which gives the 72 bytes compared on the next line.
    EXPECT_EQ(exported.substr(0, 2), "\xff\xfe");
    EXPECT_EQ(exported.substr(2, 72), Utf16Le(u"Windows Registry Editor Version 5.00"));

    // The tree is removed before the import, so whatever is found afterwards can only have come
    // from the file. Without this the checks would pass even if import did nothing.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\VnregTrip"), ERROR_SUCCESS);
    o = Vnreg({"import", file});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, kOk);
    for (const auto& v : values) {
        const RegData stored = ReadReg(HKEY_LOCAL_MACHINE, v.key, v.name);
        EXPECT_TRUE(stored.found) << narrow(v.name);
        EXPECT_EQ(stored.type, v.type);
        EXPECT_EQ(stored.bytes, v.bytes);
    }
}

TEST_F(VnregTest, ImportReadsEitherEncodingAndAppliesDeletions) {
    // The doubled escapes are C++ ones: the file itself has two backslashes in Text, which import
    // has to read as one. Path is split over two lines by a backslash at the end of the first; its
    // bytes 25 00 41 00 25 00 00 00 are "%A%" with its terminator. Gone and the key Old exist
    // before the import and are deleted by it.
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
        // A small UTF-8 encoder with one-byte and two-byte forms only, which reaches up to U+07FF.
        // The one character beyond ASCII in the text is U+00E9: 0xC0 | 3 gives C3 and 0x80 | 0x29
        // gives A9. A character from U+0800 on would need a third form here.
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
        // Put back for each encoding, as the import of the round before deleted both. Otherwise
        // the checks for deletion would hold in later rounds without import doing anything.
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
        // Clears the imported values between rounds, so that one encoding cannot pass on what
        // another one left behind.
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
        // Written anew for each case, so that a case which wrongly deletes the key does not make
        // the ones after it fail too.
        SetRegRaw(HKEY_CURRENT_USER, u"Software\\VnregKeep", u"V", REG_SZ, SzBytes(u"kept"));
        const Outcome o = Vnreg({"import", WriteFile("bad.reg", c.file).string()});
        EXPECT_EQ(o.code, 1);
        // rfind with position 0 looks at the start of the text only, so the result 0 means "begins
        // with". The same idiom is used for the other messages and for the help text.
        EXPECT_EQ(o.err.rfind("ERROR: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.line), std::string::npos) << o.err;
        EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, u"Software\\VnregBad"));
        EXPECT_TRUE(ReadReg(HKEY_CURRENT_USER, u"Software\\VnregKeep", u"V").found);
    }
}

TEST_F(VnregTest, BadArgumentsFailWithOneErrorLine) {
    const std::string missing = (TempDir() / "missing.reg").string();
    const std::string target = "HKCU\\Software\\VnregArgs";
    // The numbers stand just past their limits: 4294967296 is 2 to the 32nd, one more than a DWORD
    // holds, and 18446744073709551616 is 2 to the 64th, one more than a QWORD holds. In the copy
    // row the two keys differ only in case and must count as the same key. The query, delete,
    // compare and export rows rely on the target key not existing.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"add", "HKXX\\Software\\VnregArgs", "/f"}, "Invalid key name"},
        {{"add", "Software\\VnregArgs", "/f"}, "Invalid key name"},
        {{"add", "HKCU\\Software\\\\VnregArgs", "/f"}, "Invalid key name"},
        {{"add", target, "/v", "X", "/t", "REG_WORD", "/d", "1", "/f"}, "Unsupported registry type"},
        {{"add", target, "/v", "X", "/t", "REG_QWORD", "/d", "18446744073709551616", "/f"}, "Invalid QWORD data"},
        {{"add", target, "/v", "X", "/t", "REG_BINARY", "/d", "0g", "/f"}, "Invalid binary data"},
        {{"add", target, "/v", "X", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b", "/f"}, "empty string"},
        {{"add", target, "/v", "X", "/s", ",", "/d", "a", "/f"}, "/s goes with REG_MULTI_SZ"},
        {{"query", target, "/k"}, "go with /f"},
        {{"copy", "HKCU\\Software", "HKCU\\software", "/f"}, "the same"},
        {{"compare", target, "HKCU\\Software"}, "unable to find"},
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
        // Each row needs at least two arguments, since the first two are used to name it in a
        // failure message.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Outcome o = Vnreg(c.args);
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err.rfind("ERROR: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // Exactly one newline means one complete line: a usage text printed after the message
        // would fail here.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        // Many rows are an add whose key is valid and whose value is not. The key must not be made
        // before the value has been checked, and the rows after it count on its absence.
        EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, u"Software\\VnregArgs"));
    }
}

TEST_F(VnregTest, AWholeHiveExportsAndImportsBack) {
    SetRegRaw(HKEY_CURRENT_USER, u"Software\\VnregHive", u"A", REG_SZ, SzBytes(u"a"));
    SetRegRaw(HKEY_CURRENT_USER, u"Software\\VnregHive\\Sub", u"", REG_DWORD, std::string("\x05\0\0\0", 4));
    // An empty key name means the root of the hive itself, so this value lies in no subkey. It
    // checks that an export starting at a bare root takes along the root's own values.
    SetRegRaw(HKEY_CURRENT_USER, u"", u"AtTheRoot", REG_SZ, SzBytes(u"root"));
    const std::string file = (TempDir() / "all.reg").string();
    Outcome o = Vnreg({"export", "HKCU", file, "/y"});
    ASSERT_EQ(o.code, 0) << o.err;

    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\VnregHive"), ERROR_SUCCESS);
    HKEY root = nullptr;
    // The value at the root is outside the tree deleted above, so it has to be removed by itself.
    // Opening the empty subkey gives a handle on the root with the access that deleting a value
    // needs.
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
    // The default value and InprocServer32 are stored in both hives, while AppID and ProgID are in
    // the machine's alone. The combined view under HKEY_CLASSES_ROOT has to show the user's entry
    // where there are two, the machine's where there is one, and name the hive in both cases.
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
    // Each line is searched for on its own, so the order in which query prints them is left open.
    for (const std::string& line : std::vector<std::string>{
             "    (Default)    REG_SZ    user's    (from HKEY_CURRENT_USER)\n",
             "    AppID    REG_SZ    machine only    (from HKEY_LOCAL_MACHINE)\n",
             shown + "\\InprocServer32    (from HKEY_CURRENT_USER)\n",
             shown + "\\ProgID    (from HKEY_LOCAL_MACHINE)\n",
         })
        EXPECT_NE(o.out.find(line), std::string::npos) << line << "in\n" << o.out;
    // Asks for one default value instead of a listing: the user's path has to win here too, and
    // the hive is named in the same way.
    o = Vnreg({"query", key + "\\InprocServer32", "/ve"});
    EXPECT_NE(o.out.find("    (Default)    REG_SZ    /user/x.dll    (from HKEY_CURRENT_USER)\n"), std::string::npos)
        << o.out;
}

TEST_F(VnregTest, ADamagedHiveIsNamedAndLeftAsItIs) {
    std::filesystem::create_directories(RegistryDir());
    const std::filesystem::path hive = RegistryDir() / "hkcu.db";
    // 8192 bytes of the letter x, which do not begin with the heading that an SQLite database file
    // has.
    const std::string damaged(8192, 'x');
    // Put in place by rename, as a new file: this process's own connection notices it too.
    std::filesystem::rename(WriteFile("damaged.db", damaged), hive);
    // One row for each way in: reading, writing, the view that joins both hives, and import. The
    // HKCR row fails as well because the user's hive is one of the two behind that view.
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
        // The whole message is compared, so it must name the file and say nothing more.
        EXPECT_EQ(o.err, "ERROR: The registry database is damaged: " + hive.string() + "\n");
        // The file must keep its bytes even after add and import. Replacing a damaged hive with a
        // new empty one would let those commands succeed but lose whatever could still be
        // recovered.
        EXPECT_EQ(ReadAll(hive), damaged);
    }
    EXPECT_EQ(Vnreg({"add", "HKLM\\Software\\VnregFine", "/f"}).code, 0) << "the other hive works";
    std::filesystem::remove(hive);
}

TEST_F(VnregTest, AddTakesEveryTypeThatQueryShows) {
    const std::string key = "HKCU\\Software\\VnregTypes";
    // A REG_MULTI_SZ is its strings, each with a terminator, and one more terminator at the end.
    // With /s # the text a\0#b# is split at # alone: the \0 stays as two ordinary characters, and
    // the # at the end adds no empty string, which gives a\0 and b. Query joins strings with \0,
    // hence a\0\0b. Hex64 is stored low byte first and shown without its leading zero.
    const struct {
        std::vector<std::string> args;
        const char16_t* name;
        DWORD type;
        std::string bytes;
        const char* shown;
    } adds[] = {
        {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "one\\0two"}, u"List", REG_MULTI_SZ,
         SzBytes(u"one") + SzBytes(u"two") + std::string(2, '\0'), "REG_MULTI_SZ    one\\0two"},
        {{"/v", "Sep", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "a\\0#b#"}, u"Sep", REG_MULTI_SZ,
         SzBytes(u"a\\0") + SzBytes(u"b") + std::string(2, '\0'), "REG_MULTI_SZ    a\\0\\0b"},
        {{"/v", "Big", "/t", "REG_QWORD", "/d", "18446744073709551615"}, u"Big", REG_QWORD, std::string(8, '\xff'),
         "REG_QWORD    0xffffffffffffffff"},
        {{"/v", "Hex64", "/t", "reg_qword", "/d", "0x0102030405060708"}, u"Hex64", REG_QWORD,
         "\x08\x07\x06\x05\x04\x03\x02\x01", "REG_QWORD    0x102030405060708"},
        {{"/v", "Bin", "/t", "REG_BINARY", "/d", "00fF10"}, u"Bin", REG_BINARY, std::string("\0\xff\x10", 3),
         "REG_BINARY    00FF10"},
        {{"/v", "Nothing", "/t", "REG_NONE"}, u"Nothing", REG_NONE, "", "REG_NONE    "},
    };
    for (const auto& add : adds) {
        // Added with /reg:64 and queried below with /reg:32: both must reach the same key, as the
        // value has to be found whichever of the two is given.
        std::vector<std::string> args{"add", key, "/reg:64"};
        args.insert(args.end(), add.args.begin(), add.args.end());
        args.push_back("/f");
        // Each row starts with /v and the value name, so entry 1 is the name. The query below
        // depends on that order too.
        SCOPED_TRACE(add.args[1]);
        const Outcome o = Vnreg(args);
        EXPECT_EQ(o.code, 0) << o.err;
        const RegData stored = ReadReg(HKEY_CURRENT_USER, u"Software\\VnregTypes", add.name);
        EXPECT_EQ(stored.type, add.type);
        EXPECT_EQ(stored.bytes, add.bytes);
        const Outcome q = Vnreg({"query", key, "/v", add.args[1], "/reg:32"});
        EXPECT_NE(q.out.find("    " + add.args[1] + "    " + add.shown + "\n"), std::string::npos) << q.out;
    }
}

TEST_F(VnregTest, HelpOfEachOperationGoesToStandardOutput) {
    // The help option stands between a key and /f, as if added to a real command. It has to win
    // over the operation: exit code 0, nothing on standard error, and, as checked after the loops,
    // no key made by add.
    for (const char* operation : {"query", "add", "delete", "copy", "compare", "import", "export"})
        for (const char* help : {"/?", "--help"}) {
            SCOPED_TRACE(std::string(operation) + " " + help);
            const Outcome o = Vnreg({operation, "HKCU\\Software\\VnregHelp", help, "/f"});
            EXPECT_EQ(o.code, 0);
            EXPECT_EQ(o.out.rfind(std::string("Usage: vnreg ") + operation + " ", 0), 0u) << o.out;
            EXPECT_NE(o.out.find("pattern"), std::string::npos) << "says that an unquoted /? is a shell pattern";
            EXPECT_EQ(o.err, "");
        }
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, u"Software\\VnregHelp"));
    // Without an operation, help is the general one and has to mention each of the seven
    // operations.
    for (const char* help : {"--help", "/?"}) {
        const Outcome o = Vnreg({help});
        EXPECT_EQ(o.code, 0);
        for (const char* operation : {"query", "add", "delete", "copy", "compare", "import", "export"})
            EXPECT_NE(o.out.find(std::string("vnreg ") + operation + " "), std::string::npos) << o.out;
    }
    const Outcome version = Vnreg({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("vnreg ", 0), 0u) << version.out;
    // -V is --version, as for every program of the project.
    EXPECT_EQ(Vnreg({"-V"}).out, version.out);
    EXPECT_EQ(version.out.rfind("vnreg (VnSecOpt) ", 0), 0u) << version.out;
}

TEST_F(VnregTest, QuerySearchesKeysNamesAndData) {
    // The word blue is spread over a key name and over data in different cases, at the top, one
    // level down and two levels down, so that each search option in the table gives a different
    // result.
    const std::u16string root = u"Software\\VnregFind";
    SetRegRaw(HKEY_CURRENT_USER, root, u"Colour", REG_SZ, SzBytes(u"Blue sky"));
    SetRegRaw(HKEY_CURRENT_USER, root, u"Count", REG_DWORD, std::string("\x07\0\0\0", 4));
    SetRegRaw(HKEY_CURRENT_USER, root + u"\\Bluebird", u"Wing", REG_SZ, SzBytes(u"blue"));
    SetRegRaw(HKEY_CURRENT_USER, root + u"\\Other\\Deep", u"Note", REG_SZ, SzBytes(u"BLUE"));
    const std::string key = "HKCU\\Software\\VnregFind";
    const std::string shown = "HKEY_CURRENT_USER\\Software\\VnregFind";
    // A key line is printed as the heading of its matching values and is counted only if its own
    // name matches. For "/f blue" that makes three lines but two matches: the data of Colour and
    // the name Bluebird. With /c only the lower-case data of Wing counts, so 1; with /e the data
    // must be the whole word, whatever its case, so Wing and Note give 2.
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> lines;  // the value lines and key lines found, in order
        int matches;
    } cases[] = {
        {{"/f", "blue"}, {shown, "    Colour    REG_SZ    Blue sky", shown + "\\Bluebird"}, 2},
        {{"/f", "blue", "/s"},
         {shown, "    Colour    REG_SZ    Blue sky", shown + "\\Bluebird", "    Wing    REG_SZ    blue",
          shown + "\\Other\\Deep", "    Note    REG_SZ    BLUE"},
         4},
        {{"/f", "blue", "/s", "/c"}, {shown + "\\Bluebird", "    Wing    REG_SZ    blue"}, 1},
        {{"/f", "blue", "/s", "/e"},
         {shown + "\\Bluebird", "    Wing    REG_SZ    blue", shown + "\\Other\\Deep", "    Note    REG_SZ    BLUE"},
         2},
        {{"/f", "blue", "/s", "/k"}, {shown + "\\Bluebird"}, 1},
        {{"/f", "blue", "/s", "/d"},
         {shown, "    Colour    REG_SZ    Blue sky", shown + "\\Bluebird", "    Wing    REG_SZ    blue",
          shown + "\\Other\\Deep", "    Note    REG_SZ    BLUE"},
         3},
        {{"/f", "co"}, {shown, "    Colour    REG_SZ    Blue sky", "    Count    REG_DWORD    0x7"}, 2},
        {{"/f", "co", "/t", "REG_DWORD"}, {shown, "    Count    REG_DWORD    0x7"}, 1},
        {{"/f", "nothing like it", "/s"}, {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"query", key};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string trace;
        for (const std::string& o : c.options) trace += o + " ";
        SCOPED_TRACE(trace);
        const Outcome o = Vnreg(args);
        // A search that finds nothing still ends with 0, as the last row expects. A plain query
        // for a missing key or value ends with 1.
        ASSERT_EQ(o.code, 0) << o.err;
        std::vector<std::string> lines;
        size_t start = 0;
        // Cuts the output into lines, dropping blank ones and the closing count, whose first 14
        // characters are "End of search:". Text after the last newline would not be seen. The
        // count is checked on its own below.
        for (size_t end; (end = o.out.find('\n', start)) != std::string::npos; start = end + 1)
            if (end > start && o.out.compare(start, 14, "End of search:") != 0)
                lines.push_back(o.out.substr(start, end - start));
        EXPECT_EQ(lines, c.lines) << o.out;
        EXPECT_NE(o.out.find("End of search: " + std::to_string(c.matches) + " match(es) found.\n"), std::string::npos)
            << o.out;
    }
    // /t without /f: only those types.
    const Outcome o = Vnreg({"query", key, "/t", "REG_DWORD,REG_BINARY"});
    EXPECT_NE(o.out.find("Count"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Colour"), std::string::npos) << o.out;
}

TEST_F(VnregTest, CopyThenCompare) {
    const std::u16string from = u"Software\\VnregFrom";
    SetRegRaw(HKEY_CURRENT_USER, from, u"Text", REG_SZ, SzBytes(u"t"));
    SetRegRaw(HKEY_CURRENT_USER, from, u"Bin", REG_BINARY, std::string("\x01\x02", 2));
    SetRegRaw(HKEY_CURRENT_USER, from + u"\\Sub", u"Leaf", REG_DWORD, std::string("\x05\0\0\0", 4));
    // Into its own subtree: what is copied is the tree as it was before.
    Outcome o = Vnreg({"copy", "HKCU\\Software\\VnregFrom", "HKCU\\Software\\VnregFrom\\Sub\\Inner", "/s", "/f"});
    ASSERT_EQ(o.code, 0) << o.err;
    // The source held Text, Bin and Sub with Leaf, and Inner gets just these. A copy that walked
    // the tree while writing to it would find the new Inner below Sub and copy it again, which the
    // next check rules out.
    EXPECT_EQ(ReadReg(HKEY_CURRENT_USER, from + u"\\Sub\\Inner\\Sub", u"Leaf").bytes, std::string("\x05\0\0\0", 4));
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, from + u"\\Sub\\Inner\\Sub\\Inner"));

    // Across hives, with every subkey.
    o = Vnreg({"copy", "HKCU\\Software\\VnregFrom", "HKLM\\Software\\VnregTo", "/s", "/f"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(ReadReg(HKEY_LOCAL_MACHINE, u"Software\\VnregTo", u"Bin").bytes, std::string("\x01\x02", 2));
    EXPECT_EQ(ReadReg(HKEY_LOCAL_MACHINE, u"Software\\VnregTo", u"Bin").type, DWORD(REG_BINARY));
    EXPECT_TRUE(ReadReg(HKEY_LOCAL_MACHINE, u"Software\\VnregTo\\Sub\\Inner\\Sub", u"Leaf").found);
    // Without /f into an existing key: asked, and No (no answer) copies nothing.
    SetRegRaw(HKEY_CURRENT_USER, from, u"Text", REG_SZ, SzBytes(u"changed"));
    o = Vnreg({"copy", "HKCU\\Software\\VnregFrom", "HKLM\\Software\\VnregTo"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(ReadReg(HKEY_LOCAL_MACHINE, u"Software\\VnregTo", u"Text").bytes, SzBytes(u"t"));
    SetRegRaw(HKEY_CURRENT_USER, from, u"Text", REG_SZ, SzBytes(u"t"));

    const std::string a = "HKCU\\Software\\VnregFrom", b = "HKLM\\Software\\VnregTo";
    // The codes expected of compare are 0 for equal and 2 for different, apart from the 1 that
    // failures give. A line with > belongs to the second key and one with = is in both.
    // Restricting to /v Bin hides the change to Text, and without /s the value added below Sub is
    // not seen, but a new direct subkey is.
    const struct {
        const char* change;  // what is done to the copy first
        std::vector<std::string> options;
        int code;
        std::string line;
    } cases[] = {
        {"", {"/s"}, 0, "Result Compared: Identical"},
        {"", {"/s", "/os"}, 0, "= HKEY_CURRENT_USER\\Software\\VnregFrom    Text    REG_SZ    t"},
        {"value", {}, 2, "> HKEY_LOCAL_MACHINE\\Software\\VnregTo    Text    REG_SZ    other"},
        {"value", {"/v", "Bin"}, 0, "Result Compared: Identical"},
        {"deep", {}, 0, "Result Compared: Identical"},
        {"deep", {"/s"}, 2, "> HKEY_LOCAL_MACHINE\\Software\\VnregTo\\Sub    Extra    REG_SZ    x"},
        {"deep", {"/s", "/on"}, 2, "Result Compared: Different"},
        {"key", {}, 2, "> HKEY_LOCAL_MACHINE\\Software\\VnregTo\\NewKey"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.change) + " " + (c.options.empty() ? "" : c.options.back()));
        // Each row starts from a fresh copy. What an earlier row added, Extra below Sub or NewKey,
        // is not in the source, so both subtrees are deleted and the second copy brings Sub back.
        // The results of the deletions are not checked, since NewKey is absent in most rounds.
        ASSERT_EQ(Vnreg({"copy", a, b, "/s", "/f"}).code, 0);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\VnregTo\\NewKey");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\VnregTo\\Sub");
        ASSERT_EQ(Vnreg({"copy", a, b, "/s", "/f"}).code, 0);
        const std::string change = c.change;
        if (change == "value") SetRegRaw(HKEY_LOCAL_MACHINE, u"Software\\VnregTo", u"Text", REG_SZ, SzBytes(u"other"));
        if (change == "deep") SetRegRaw(HKEY_LOCAL_MACHINE, u"Software\\VnregTo\\Sub", u"Extra", REG_SZ, SzBytes(u"x"));
        if (change == "key") SetRegRaw(HKEY_LOCAL_MACHINE, u"Software\\VnregTo\\NewKey", u"", REG_SZ, SzBytes(u""));
        std::vector<std::string> args{"compare", a, b};
        args.insert(args.end(), c.options.begin(), c.options.end());
        o = Vnreg(args);
        EXPECT_EQ(o.code, c.code) << o.out << o.err;
        EXPECT_NE(o.out.find(c.line + "\n"), std::string::npos) << o.out;
        if (change == "value") SetRegRaw(HKEY_LOCAL_MACHINE, u"Software\\VnregTo", u"Text", REG_SZ, SzBytes(u"t"));
    }
}

TEST_F(VnregTest, RegistryOptionNamesTheFolderOfBothHives) {
    const std::filesystem::path other = TempDir() / "other-registry";
    // The option is tried before the operation with the folder as a separate argument, and at the
    // end joined by an equals sign. One row writes to each hive, and both files must appear in the
    // one folder named.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--registry", other.string(), "add", "HKLM\\Software\\VnregElsewhere", "/v", "M", "/d", "1", "/f"},
             {"add", "HKCU\\Software\\VnregElsewhere", "/v", "U", "/d", "1", "/f", "--registry=" + other.string()},
         }) {
        const Outcome o = Vnreg(args);
        EXPECT_EQ(o.code, 0) << o.err;
    }
    EXPECT_TRUE(std::filesystem::exists(other / "hklm.db"));
    EXPECT_TRUE(std::filesystem::exists(other / "hkcu.db"));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, u"Software\\VnregElsewhere")) << "not the test's own folder";
    EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, u"Software\\VnregElsewhere"));
    const Outcome o = Vnreg({"query", "HKLM\\Software\\VnregElsewhere", "--registry", other.string()});
    EXPECT_NE(o.out.find("    M    REG_SZ    1\n"), std::string::npos) << o.out;
    // The option with no folder after it must be an error, not a silent return to the usual
    // folder.
    EXPECT_EQ(Vnreg({"query", "HKLM\\Software", "--registry"}).code, 1);
}

// The machine hive as installed: root's system folder, which another user reads but may not write.
TEST_F(VnregTest, AnotherUserReadsTheMachinePolicyButCannotChangeIt) {
    const std::string vnreg = (BinDir() / "vnreg").string();
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run vnreg as nobody";
    const std::filesystem::path machine = TempDir() / "system" / "registry";
    const std::string key = "HKLM\\Software\\VnHost\\R1\\Applications\\VnSecOpt";
    // env -i starts the program with an empty environment, so VN_REGISTRY_DIR from the test
    // process cannot lead it to another folder. Only the home folder and the machine registry
    // folder given here remain.
    const std::vector<std::string> env = {"env", "-i", "HOME=" + (TempDir() / "root-home").string(),
                                          "VN_MACHINE_REGISTRY_DIR=" + machine.string()};
    std::vector<std::string> args = env;
    args.insert(args.end(), {vnreg, "add", key, "/v", "AllowEncryption", "/d", "1", "/f"});
    // Made by root whatever its umask: the folder readable, the file read-only, by everyone.
    Outcome o = Run("/usr/bin/env", {args.begin() + 1, args.end()}, 077);
    ASSERT_EQ(o.code, 0) << o.err;
    // Under umask 077 a folder or file created in the ordinary way would be 0700 or 0600 at most.
    // Seeing 0755 and 0644 shows that the modes are set regardless of the umask.
    EXPECT_EQ(std::filesystem::status(machine).permissions(), std::filesystem::perms(0755));
    EXPECT_EQ(std::filesystem::status(machine / "hklm.db").permissions(), std::filesystem::perms(0644));
    EXPECT_FALSE(std::filesystem::exists(TempDir() / "root-home")) << "the user's hive is not made";
    // Kept byte for byte, to be compared after each refused write.
    const std::string policy = ReadAll(machine / "hklm.db");

    const std::filesystem::path home = TempDir() / "nobody-home";
    std::filesystem::create_directories(home);
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    // The home folder belongs to nobody, so that user could create a hive of its own there. A
    // refusal below then comes from the machine hive and not from an unwritable home.
    ASSERT_EQ(chown(home.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // The machine folder, the home and the import file all lie below this folder, so nobody must
    // be able to pass through it.
    std::filesystem::permissions(TempDir(), std::filesystem::perms(0755));
    // Runs vnreg with the user, the group and the supplementary groups of root all given up; a
    // group left over could still grant access. The environment is emptied as before, which leaves
    // no PATH, so vnreg is named by its path.
    const auto asNobody = [&](std::vector<std::string> vnregArgs) {
        std::vector<std::string> all{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "-i",
                                     "HOME=" + home.string(), "VN_MACHINE_REGISTRY_DIR=" + machine.string(), vnreg};
        all.insert(all.end(), vnregArgs.begin(), vnregArgs.end());
        return Run("/usr/bin/setpriv", all);
    };
    // A trial run that touches no registry key. If it fails, the refusals below would prove
    // nothing about access to the hive, so the test is skipped.
    if (asNobody({"--version"}).code != 0) GTEST_SKIP() << "the build tree is not readable by nobody";

    // The user's key comes first and the machine's second. An import that wrote as it read would
    // store the first before being refused at the second; the query for VnregMine after the loop
    // checks that it does not.
    const std::string reg = WriteFile("both.reg", "Windows Registry Editor Version 5.00\n"
                                                  "[HKEY_CURRENT_USER\\Software\\VnregMine]\n\"A\"=\"1\"\n"
                                                  "[HKEY_LOCAL_MACHINE\\Software\\VnregTheirs]\n\"A\"=\"1\"\n")
                                .string();
    // nobody has to be able to read the file, otherwise the import would fail on opening it and
    // not on the hive.
    std::filesystem::permissions(reg, std::filesystem::perms(0644));
    for (const std::vector<std::string>& write : std::vector<std::vector<std::string>>{
             {"add", key, "/v", "AllowEncryption", "/d", "0", "/f"},
             {"add", "HKLM\\Software\\VnregNew", "/f"},
             {"delete", key, "/f"},
             {"copy", key, "HKLM\\Software\\VnregCopy", "/f"},
             {"import", reg},
         }) {
        SCOPED_TRACE(write[0] + " " + write[1]);
        o = asNobody(write);
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err, "ERROR: Access is denied.\n");
        EXPECT_EQ(ReadAll(machine / "hklm.db"), policy);
    }
    o = asNobody({"query", "HKCU\\Software\\VnregMine"});
    EXPECT_EQ(o.code, 1) << "the import wrote nothing, to the user's hive either: " << o.out;
    // The value was added without /t, so it is a REG_SZ and shows as 1, not as 0x1. Finding 1 also
    // confirms that the attempt to set it to 0 had no effect.
    o = asNobody({"query", key, "/v", "AllowEncryption"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("    AllowEncryption    REG_SZ    1\n"), std::string::npos) << o.out;
    // Reading a machine folder that is not there creates nothing.
    o = Run("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "-i",
                                 "HOME=" + home.string(), "VN_MACHINE_REGISTRY_DIR=" + (home / "none").string(), vnreg,
                                 "query", "HKLM\\Software"});
    EXPECT_EQ(o.code, 1);
    // nobody may write in this home, so the folder could have been made. Its absence is due to how
    // vnreg reads, not to missing permission.
    EXPECT_FALSE(std::filesystem::exists(home / "none"));
}

namespace {

// The file of the HKEY_CURRENT_USER hive, for opening it directly and for the path expected in
// messages. VN_REGISTRY_DIR must be set when this is called.
std::string HiveFile() { return std::string(getenv("VN_REGISTRY_DIR")) + "/hkcu.db"; }

// "HKEY_CURRENT_USER\Software\Deep\k\k..." with `levels` levels below Software.
std::string DeepKey(size_t levels) {
    // Deep is the first level and the loop adds the rest, so DeepKey(3) ends in Deep\k\k. Software
    // is not counted: DeepKey(511) lies 512 levels below the root.
    std::string key = "HKEY_CURRENT_USER\\Software\\Deep";
    for (size_t i = 1; i < levels; ++i) key += "\\k";
    return key;
}

std::string RegFile(const std::string& body) { return "Windows Registry Editor Version 5.00\r\n\r\n" + body; }

}  // namespace

TEST_F(VnregTest, KeysPastTheLimitsAreRefusedAndTheDeepestAllowedIsWalked) {
    const std::string file = (TempDir() / "deep.reg").string();
    // 50,000 levels, or a name of 256 characters: refused at its line, nothing written.
    const struct {
        std::string key;
        const char* why;
    } refused[] = {
        {DeepKey(50'000), "a key is at most 512 levels deep"},
        {"HKEY_CURRENT_USER\\Software\\Deep\\" + std::string(256, 'n'), "a key name is at most 255 characters"},
    };
    for (const auto& c : refused) {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before vnreg reads it.
        std::ofstream(file, std::ios::binary) << RegFile("[" + c.key + "]\r\n\"V\"=\"x\"\r\n");
        const Outcome o = Vnreg({"import", file});
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err.rfind("ERROR: Line 3 of " + file + ": bad key name HKEY_CURRENT_USER\\Software\\Deep", 0), 0u)
            << o.err.substr(0, 300);
        EXPECT_NE(o.err.find(c.why), std::string::npos) << o.err.substr(0, 300);
        EXPECT_LT(o.err.size(), 400u) << "the message names the key shortened";
        EXPECT_EQ(Vnreg({"query", "HKCU\\Software\\Deep"}).code, 1);
    }

    // 512 levels below the root: imported, queried, exported, copied, compared and deleted.
    const std::string deepest = DeepKey(511);
    std::ofstream(file, std::ios::binary) << RegFile("[" + deepest + "]\r\n\"Bottom\"=\"here\"\r\n");
    ASSERT_EQ(Vnreg({"import", file}).code, 0);
    const Outcome q = Vnreg({"query", "HKCU\\Software\\Deep", "/s"});
    ASSERT_EQ(q.code, 0);
    EXPECT_NE(q.out.find(deepest + "\n    Bottom    REG_SZ    here"), std::string::npos);
    const std::string exported = (TempDir() / "deep-out.reg").string();
    ASSERT_EQ(Vnreg({"export", "HKCU\\Software\\Deep", exported, "/y"}).code, 0);
    // Deep is at level 2 and its bottom at 512. Below is at level 3, which would put the bottom of
    // the copy at 513.
    const Outcome tooDeep = Vnreg({"copy", "HKCU\\Software\\Deep", "HKCU\\Software\\Copy\\Below", "/s", "/f"});
    EXPECT_EQ(tooDeep.code, 1) << "the copy would be one level deeper than the platform allows";
    EXPECT_NE(tooDeep.err.find("The parameter is incorrect."), std::string::npos) << tooDeep.err.substr(0, 300);
    EXPECT_EQ(Vnreg({"query", "HKCU\\Software\\Copy"}).code, 1) << "a failed copy writes nothing";
    EXPECT_EQ(Vnreg({"compare", "HKCU\\Software\\Deep", "HKCU\\Software\\Deep", "/s"}).code, 0);
    ASSERT_EQ(Vnreg({"delete", "HKCU\\Software\\Deep", "/f"}).code, 0);
    EXPECT_EQ(Vnreg({"query", "HKCU\\Software\\Deep"}).code, 1);
    // The original was deleted first, so the value found at the bottom shows that the exported
    // file held the full depth.
    ASSERT_EQ(Vnreg({"import", exported}).code, 0);
    EXPECT_EQ(Vnreg({"query", deepest, "/v", "Bottom"}).code, 0);
}

TEST_F(VnregTest, ABusyHiveIsReportedAsBusyNotAsMissing) {
    ASSERT_EQ(Vnreg({"add", "HKCU\\Software\\Busy", "/v", "Here", "/d", "1", "/f"}).code, 0);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(HiveFile().c_str(), &other), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once instead of at the first write. The transaction stays
    // open through the loop, and even commands that only read must report the hive as busy.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"query", "HKCU\\Software\\Busy", "/v", "Here"},
                                                 std::vector<std::string>{"export", "HKCU\\Software", "x.reg", "/y"}}) {
        const Outcome o = Vnreg(args);
        EXPECT_EQ(o.code, 1) << args[0];
        EXPECT_EQ(o.err, "ERROR: The registry database is busy: another process holds " + HiveFile() +
                             " locked. The process cannot access the file because another process has locked a "
                             "portion of the file. Try again later.\n")
            << args[0];
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The same query works once the lock is gone, so the failure before was about the lock and not
    // about the value.
    EXPECT_EQ(Vnreg({"query", "HKCU\\Software\\Busy", "/v", "Here"}).code, 0);
}

TEST_F(VnregTest, AnImportKilledMidwayChangesNothing) {
    ASSERT_EQ(Vnreg({"add", "HKCU\\Software\\Bulk", "/v", "v0", "/d", "before", "/f"}).code, 0);
    std::string body = "[HKEY_CURRENT_USER\\Software\\Bulk]\r\n";
    // The names run from v0 to v999, so the file replaces the v0 stored above as well. The machine
    // hive comes last, so an import that covers both hives is cut short.
    for (int i = 0; i < 1000; ++i) body += "\"v" + std::to_string(i) + "\"=\"after\"\r\n";
    body += "[HKEY_LOCAL_MACHINE\\Software\\Bulk]\r\n\"m\"=dword:00000001\r\n";
    const std::string file = (TempDir() / "bulk.reg").string();
    std::ofstream(file, std::ios::binary) << RegFile(body);

    // Killed inside its 500th write.
    const std::string marker = (TempDir() / "inside-write").string();
    // Forked here and not through Run, which returns only when the program has ended: this test
    // needs the process while it is still running. The variables are set in the child and so do
    // not affect later runs.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("VN_REGISTRY_TEST_PAUSE_IN_WRITE", marker.c_str(), 1);
        setenv("VN_REGISTRY_TEST_PAUSE_AT", "500", 1);
        const int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        const std::string exe = (BinDir() / "vnreg").string();
        // The list of arguments has no fixed types, so the null that ends it must be given as a
        // real character pointer.
        execl(exe.c_str(), exe.c_str(), "import", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Looks for the marker every 10 ms, up to 3000 times, so for about 30 seconds. The assertion
    // after it tells a timeout from success.
    for (int i = 0; i < 3000 && access(marker.c_str(), F_OK) != 0; ++i) usleep(10000);
    ASSERT_EQ(access(marker.c_str(), F_OK), 0) << "the import never reached its 500th write";
    // SIGKILL cannot be caught, so vnreg has no chance to clean up. Waiting for the process makes
    // sure that it is gone, with its file locks, before the hive is read.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    const Outcome after = Vnreg({"query", "HKCU\\Software\\Bulk"});
    // The full output is compared: v0 with its old data has to be the only value, so not one of
    // the writes made before the kill may show.
    EXPECT_EQ(after.out, "\nHKEY_CURRENT_USER\\Software\\Bulk\n    v0    REG_SZ    before\n\n");
    EXPECT_EQ(Vnreg({"query", "HKLM\\Software\\Bulk"}).code, 1);

    // Run again to the end: every value.
    ASSERT_EQ(Vnreg({"import", file}).code, 0);
    const Outcome done = Vnreg({"query", "HKCU\\Software\\Bulk", "/f", "after", "/d"});
    // Exactly 1000 matches means that v0 was replaced too; had it kept its old data there would be
    // 999.
    EXPECT_NE(done.out.find("End of search: 1000 match(es) found."), std::string::npos);
    EXPECT_EQ(Vnreg({"query", "HKLM\\Software\\Bulk", "/v", "m"}).code, 0);
}

TEST_F(VnregTest, AFailedWriteNamesItsCauseAndTheHiveNotANumber) {
    // The registry folder named is a file: the hive cannot be made there.
    const std::string notAFolder = WriteFile("not-a-folder", "x").string();
    const Outcome o = Vnreg({"--registry", notAFolder, "add", "HKCU\\Software\\VnregCause", "/v", "A", "/d", "1", "/f"});
    EXPECT_EQ(o.code, 1);
    // The path is the folder as given plus the file name of the user's hive, although the folder
    // is really a file. The whole line is compared, so an error number added to it would fail.
    EXPECT_EQ(o.err, "ERROR: The configuration registry key could not be opened. (" + notAFolder + "/hkcu.db)\n");
}
