/*
 * Checks the environment, file, shell and debug-output calls of the Win32 layer by what their
 * callers depend on: return values, lengths with or without the terminator, and last-error codes.
 * The tests work on real variables, files and pipes, those they create being in the fixture's
 * temporary folder. Within a test the order of calls matters, since a file position carries over
 * from one read to the next and an error code is read straight after the call that failed. What
 * the shell and debug calls did is seen through the layer's own record list and handler.
 */
#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Win32Fixture.h"

namespace {

using EnvironmentTest = Win32Test;

TEST_F(EnvironmentTest, VariablesReportLengthsAndMissingNames)
{
    ASSERT_TRUE(SetEnvironmentVariableW(u"VN_TEST_VAR", u"value"));
    char16_t buf[16];
    EXPECT_EQ(GetEnvironmentVariableW(u"VN_TEST_VAR", buf, 16), 5u);
    EXPECT_EQ(std::u16string(buf), u"value");
    // Five characters and a terminator do not fit into 5 elements. A result larger than the size
    // passed in, here 6 against 5, is how a caller tells this from success.
    EXPECT_EQ(GetEnvironmentVariableW(u"VN_TEST_VAR", buf, 5), 6u) << "needed size with the terminator";
    EXPECT_EQ(GetEnvironmentVariableW(u"vn_test_var", buf, 16), 5u) << "names ignore case";

    // A name that is not set stays as written, percent signs included, and so does a lone one. In
    // the last case the second percent sign closes an unknown name and is then taken again as an
    // opening one, so VN_TEST_VAR after it is still expanded.
    const struct {
        const char16_t* source;
        const char16_t* expected;
    } expansions[] = {
        {u"%VN_TEST_VAR%\\x", u"value\\x"},
        {u"a%VN_UNSET_NAME%b", u"a%VN_UNSET_NAME%b"},
        {u"100%", u"100%"},
        {u"%VN_UNSET_NAME%VN_TEST_VAR%", u"%VN_UNSET_NAMEvalue"},
    };
    for (const auto& e : expansions) {
        char16_t out[64];
        const DWORD n = ExpandEnvironmentStringsW(e.source, out, 64);
        EXPECT_EQ(std::u16string(out), e.expected);
        // Here the count includes the terminator even on success: the 7 characters of the first
        // result give 8.
        EXPECT_EQ(n, vn_wcslen(e.expected) + 1);
    }

    // A null value removes the variable, which also cleans up for later tests.
    ASSERT_TRUE(SetEnvironmentVariableW(u"VN_TEST_VAR", nullptr));
    // Cleared first, so that the code checked below must come from the failed lookup.
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"VN_TEST_VAR", buf, 16), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ENVVAR_NOT_FOUND));
}

TEST_F(EnvironmentTest, ComputerNameReportsTheNeededSize)
{
    // The short name: the host name up to its first dot, in capitals, at most 15 characters.
    char hostName[256] = {};
    // One byte is held back, so the zeroed array stays terminated even if the name is cut.
    ASSERT_EQ(gethostname(hostName, sizeof hostName - 1), 0);
    std::string host(hostName);
    // Without a dot, find gives npos and the whole name is kept. For example,
    // "my-build-machine-01.lan" loses ".lan", is cut to "my-build-machin" and ends as
    // "MY-BUILD-MACHIN".
    host = host.substr(0, host.find('.')).substr(0, MAX_COMPUTERNAME_LENGTH);
    for (char& c : host) c = char(std::toupper(static_cast<unsigned char>(c)));
    char16_t buf[256];
    DWORD size = 256;
    ASSERT_TRUE(GetComputerNameW(buf, &size));
    EXPECT_EQ(narrow(buf), host);
    // On success the size is the length without the terminator; the failure below reports the
    // space needed, with it.
    EXPECT_EQ(size, host.size());

    DWORD tiny = 1;
    EXPECT_FALSE(GetComputerNameW(buf, &tiny));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(tiny, host.size() + 1);
}

TEST_F(EnvironmentTest, FilesReadSeekAndReportMissingPaths)
{
    const std::string path = (TempDir() / "data.txt").string();
    std::ofstream(path, std::ios::binary) << "0123456789";
    std::u16string platform = wide(path);
    // The file was made under its native path; opening it with backslashes shows that the layer
    // turns them back.
    for (char16_t& c : platform)
        if (c == u'/')
            c = u'\\';

    HANDLE f = CreateFileW(platform.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(f, nullptr), 10u);
    char buf[16] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(f, buf, 4, &read, nullptr));
    EXPECT_EQ(std::string(buf, read), "0123");
    // Two back from the end of 10 bytes is 8, which leaves "89" for the next read; asking for 16
    // then gives a short read, not a failure.
    EXPECT_EQ(SetFilePointer(f, -2, nullptr, FILE_END), 8u);
    ASSERT_TRUE(ReadFile(f, buf, 16, &read, nullptr));
    EXPECT_EQ(std::string(buf, read), "89");
    ASSERT_TRUE(ReadFile(f, buf, 16, &read, nullptr));
    EXPECT_EQ(read, 0u) << "end of file reads nothing, successfully";
    // The reads have left the position at 10, so three back is 7.
    EXPECT_EQ(SetFilePointer(f, -3, nullptr, FILE_CURRENT), 7u);
    // A position before the start is refused with an error of its own.
    EXPECT_EQ(SetFilePointer(f, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
    EXPECT_TRUE(CloseHandle(f));
    // A handle already closed must be recognised and refused.
    EXPECT_FALSE(CloseHandle(f));

    // A missing file in an existing folder and a missing folder give different codes, so a caller
    // can tell which is absent.
    const struct {
        std::string path;
        DWORD error;
    } missing[] = {{path + ".absent", ERROR_FILE_NOT_FOUND}, {(TempDir() / "no" / "such.txt").string(), ERROR_PATH_NOT_FOUND}};
    for (const auto& m : missing) {
        EXPECT_EQ(CreateFileW(wide(m.path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), m.error) << m.path;
    }
}

// A FIFO with no writer would block a plain open; a device never ends. Opening returns at once and
// the type tells them from a file; reading a pipe with nothing in it fails instead of waiting.
TEST_F(EnvironmentTest, OpeningNeverBlocksAndTheTypeTellsWhatWasOpened)
{
    const std::string file = (TempDir() / "data.txt").string();
    std::ofstream(file) << "x";
    const std::string fifo = (TempDir() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        DWORD type;
    } cases[] = {{file, FILE_TYPE_DISK}, {fifo, FILE_TYPE_PIPE}, {"/dev/zero", FILE_TYPE_CHAR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HANDLE h = CreateFileW(wide(c.path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetFileType(h), c.type);
        EXPECT_TRUE(CloseHandle(h));
    }

    // A writer that holds the FIFO open but sends nothing.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // The descriptor above was opened for reading and writing, so it counts as a writer: the read
    // meets an empty pipe, not the end of a file.
    HANDLE h = CreateFileW(wide(fifo).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[8];
    // Starts at 1, so the 0 expected below must have been stored by the failed read.
    DWORD read = 1;
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_DATA));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(CloseHandle(h));
    close(writer);

    // The handle is closed by now, so its type is unknown and the error says why.
    EXPECT_EQ(GetFileType(h), DWORD(FILE_TYPE_UNKNOWN));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(EnvironmentTest, ShellOpenIsRecordedInTestSessions)
{
    // Drops what earlier calls recorded, so that the count below is this test's alone.
    VnShellClearRecords();
    // ShellExecuteW signals success by a value above 32, hence the 33.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ShellExecuteW(nullptr, u"open", u"https://example.org/help", nullptr,
                                                        nullptr, SW_SHOWNORMAL)),
              33u);
    ASSERT_EQ(VnShellRecordCount(), 1);
    char16_t verb[16], file[64];
    INT show = -1;
    ASSERT_TRUE(VnShellGetRecord(0, verb, 16, file, 64, &show));
    EXPECT_EQ(std::u16string(verb), u"open");
    EXPECT_EQ(std::u16string(file), u"https://example.org/help");
    EXPECT_EQ(show, SW_SHOWNORMAL);
    // Index 1 is past the only record and must fail.
    EXPECT_FALSE(VnShellGetRecord(1, verb, 16, file, 64, &show));
    VnShellClearRecords();

    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(0, 120, 215));
    EXPECT_EQ(GetSysColor(COLOR_GRAYTEXT), RGB(109, 109, 109));
}

}  // namespace

// A component's report reaches standard error and the host's handler, from a worker thread too.
TEST_F(EnvironmentTest, DebugOutputReachesStandardErrorAndTheHostsHandler)
{
    // The handler also runs on the worker thread, so the list has a lock. It is reached through
    // the context pointer, as a lambda passed as a plain function cannot capture.
    struct Seen {
        std::mutex lock;
        std::vector<std::string> texts;
    } seen;
    VnSetDebugOutputHandler(
        [](const char* text, void* context) {
            auto* s = static_cast<Seen*>(context);
            std::lock_guard<std::mutex> hold(s->lock);
            s->texts.emplace_back(text);
        },
        &seen);
    testing::internal::CaptureStderr();
    // The accented letter must arrive as the two UTF-8 bytes c3 a9 in both places.
    OutputDebugStringW(u"store: caf\u00e9\n");
    // Joined at once, so the order of the texts is fixed and the list can be read at the end
    // without the lock.
    std::thread([] { OutputDebugStringA("store: from a worker\n"); }).join();
    // A null text must add nothing to either output.
    OutputDebugStringA(nullptr);
    // The handler holds the address of a local variable, so it is taken off before the test ends;
    // "after" then reaches standard error only.
    VnSetDebugOutputHandler(nullptr, nullptr);
    OutputDebugStringA("after\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "store: caf\xc3\xa9\nstore: from a worker\nafter\n");
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"store: caf\xc3\xa9\n", "store: from a worker\n"}));
}
