/*
 * Runs the registry calls, and date and code-page functions that depend on registry values,
 * against real hive files, both within one process and between forked ones. Environment variables
 * choose the folder the hives live in, and several tests change them midway, so that the next open
 * goes to a different registry. Forked children either follow the parent step by step over pipes
 * or stop inside a write until killed. When a child is forked, relative to the parent's own reads
 * and writes, decides what each test proves. Children report through exit codes or a reply byte,
 * because a test failure recorded in a child does not reach the parent.
 */
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "Win32Fixture.h"

// GCC 12 at -O3 reports false -Wrestrict overlaps inside std::string concatenation, a known bug of its own.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace {

// The text helpers are static so that captureless lambdas run in a forked child can call them;
// create is not, so a lambda that uses it has to capture this.
class RegistryTest : public Win32Test {
protected:
    // Creates the key or opens the one already there. A failure is recorded without ending the
    // test, and the null handle comes back, so callers go on with it. The caller closes the key.
    HKEY create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &key, nullptr), ERROR_SUCCESS);
        return key;
    }

    // The size passed is in bytes and counts the terminator: u"two" is stored as (3 + 1) * 2 = 8
    // bytes. The status is returned unchecked, since some tests expect a refusal.
    static LSTATUS setText(HKEY key, const char16_t* name, const std::u16string& text)
    {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              DWORD((text.size() + 1) * sizeof(char16_t)));
    }

    // Folds every failure into "<missing>", so an absent value, a refused read and text over 512
    // bytes look alike. Tests that care about the reason query the value themselves. The zeroed
    // buffer ends text that was stored without a terminator, as long as it is shorter than the
    // buffer.
    static std::u16string readText(HKEY key, const char16_t* name)
    {
        char16_t buf[256] = {};
        DWORD size = sizeof buf, type = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
            return u"<missing>";
        return std::u16string(buf);
    }

    // A file that cannot be opened gives an empty string, so a comparison with the expected bytes
    // fails instead of throwing.
    static std::string fileBytes(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

// A process forked before the test reads anything (so nothing this process caches was dropped by
// the fork), which runs each step when asked to.
class OtherProcess {
public:
    // Forks at once, so the steps work on the child's copy of memory as it is at this moment:
    // later changes to captured variables in the parent do not reach them. If a pipe or the fork
    // fails, runStep answers false.
    explicit OtherProcess(std::vector<std::function<bool()>> steps)
    {
        if (pipe(m_ask) != 0 || pipe(m_done) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // One byte each way per step. The child sleeps in read until asked, runs the step,
            // then replies 'y' or 'n'.
            char c;
            for (auto& step : steps) {
                if (read(m_ask[0], &c, 1) != 1)
                    _exit(1);
                c = step() ? 'y' : 'n';
                if (write(m_done[1], &c, 1) != 1)
                    _exit(1);
            }
            // _exit skips the destructors and exit handlers copied from the parent, so the child
            // does not tear down the fixture or run the remaining tests.
            _exit(0);
        }
    }
    ~OtherProcess()
    {
        for (int fd : {m_ask[0], m_ask[1], m_done[0], m_done[1]})
            close(fd);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    // Blocks until the child has finished its next step, so whatever the step committed is in the
    // hive when this returns. False means that the step failed or that there was no child to ask.
    // Steps are used up in the order given to the constructor.
    bool runStep()
    {
        char c = 'x';
        return m_pid > 0 && write(m_ask[1], &c, 1) == 1 && read(m_done[0], &c, 1) == 1 && c == 'y';
    }

private:
    // In each pair index 0 is the read end and index 1 the write end. m_ask carries requests to
    // the child, m_done its answers. -1 marks an end that was not opened.
    int m_ask[2] = {-1, -1};
    int m_done[2] = {-1, -1};
    pid_t m_pid = -1;
};

// 5 March 2024 in the user's short-date form.
std::u16string ShortDateOfMarch5()
{
    // Day and month differ, so their order shows in the result: yyyy-MM-dd gives 2024-03-05 and
    // dd/MM/yyyy gives 05/03/2024.
    SYSTEMTIME date{};
    date.wYear = 2024;
    date.wMonth = 3;
    date.wDay = 5;
    char16_t buf[64] = {};
    return GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, buf, 64) > 0 ? std::u16string(buf)
                                                                                            : u"<no date>";
}

// A process paused inside the write that `write` makes, holding the hive's write lock until it is
// killed; -1 when it did not get there.
pid_t ForkPausedWriter(const std::string& marker, const std::function<void()>& write)
{
    // The caller owns the returned process and has to kill and reap it; until then the hive stays
    // locked against other writers.
    const pid_t pid = fork();
    if (pid == 0) {
        // Set in the child only, so the parent's own writes do not pause. The marker is the path
        // of a file whose appearance tells the parent that the write has begun.
        setenv("VN_REGISTRY_TEST_PAUSE_IN_WRITE", marker.c_str(), 1);
        write();
        _exit(0);
    }
    // Bounded wait for the writer to be inside its transaction.
    for (int i = 0; pid > 0 && i < 1000 && access(marker.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Reached after about 10 seconds (1000 waits of 10 ms) without a marker. The child is killed
    // and reaped here, so a caller that sees -1 has nothing to clean up.
    if (pid > 0 && access(marker.c_str(), F_OK) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Sizes are counted in bytes throughout: eight characters and a terminator make (8 + 1) * 2 = 18.
TEST_F(RegistryTest, TextIsStoredByteExactWithItsTerminatorAndSizesAreReported)
{
    HKEY key = create(HKEY_CURRENT_USER, u"Software\\VnTest");
    const char16_t text[] = u"STR__ABC";
    ASSERT_EQ(RegSetValueExW(key, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), (8 + 1) * 2),
              ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    // A null buffer asks for the type and size alone.
    ASSERT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, 18u);

    BYTE buf[64];
    // The fill pattern shows how far the call writes: bytes 0 to 17 become the text, and byte 18
    // must still be 0xCC.
    std::memset(buf, 0xCC, sizeof buf);
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 18u);
    EXPECT_EQ(std::memcmp(buf, text, 18), 0);
    EXPECT_EQ(buf[18], 0xCC) << "nothing written past the data";

    // Too small a buffer: the needed size, nothing else.
    size = 10;
    EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 18u);

    // Data without a terminator stays without one.
    ASSERT_EQ(RegSetValueExW(key, u"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 8 * 2), ERROR_SUCCESS);
    // The size is both input and output, and the short-buffer call left 18 in it, so it is set to
    // the full capacity before each further read.
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExW(key, u"Bare", nullptr, &type, buf, &size), ERROR_SUCCESS);
    // Only the eight characters come back, 8 * 2 = 16 bytes: neither the set nor the query adds a
    // terminator.
    EXPECT_EQ(size, 16u);

    // A number where text is expected says what it is.
    const DWORD number = 7;
    ASSERT_EQ(RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExW(key, u"Number", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(size, 4u);

    size = sizeof buf;
    EXPECT_EQ(RegQueryValueExW(key, u"Absent", nullptr, &type, buf, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    HKEY key = create(HKEY_CURRENT_USER, u"Software\\VnTest\\Mixed");
    ASSERT_EQ(setText(key, u"LastActiveTab", u"1"), ERROR_SUCCESS);
    // Must replace the first value's text without adding a second value or changing the stored
    // name; the enumeration below checks both.
    ASSERT_EQ(setText(key, u"LASTACTIVETAB", u"2"), ERROR_SUCCESS);  // same value
    RegCloseKey(key);

    HKEY other = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\vntest\\MIXED", 0, KEY_READ, &other), ERROR_SUCCESS);
    EXPECT_EQ(readText(other, u"lastactivetab"), u"2");

    char16_t name[64];
    DWORD cch = 64;
    ASSERT_EQ(RegEnumValueW(other, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"LastActiveTab");
    // The count returned for a name leaves out the terminator: 13 letters. That is why cch is set
    // back to 64, the whole buffer, before the next call.
    EXPECT_EQ(cch, 13u);
    cch = 64;
    // Index 1 is already past the end, so the two spellings made one value.
    EXPECT_EQ(RegEnumValueW(other, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(other);

    // Key names follow the same rule: opening the key as MIXED did not change the spelling that
    // its parent lists.
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\VNTEST", 0, KEY_READ, &parent), ERROR_SUCCESS);
    cch = 64;
    ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Mixed");
    RegCloseKey(parent);
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced)
{
    RegCloseKey(create(HKEY_LOCAL_MACHINE, u"Software\\VnTest"));
    // Two handles to the same key, opened with different rights, show that the check belongs to
    // the handle and not to the key.
    HKEY reader = nullptr, writer = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\VnTest", 0, KEY_READ, &reader), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\VnTest", 0, KEY_SET_VALUE, &writer), ERROR_SUCCESS);

    EXPECT_EQ(setText(reader, u"V", u"x"), ERROR_ACCESS_DENIED);
    // V does not exist yet, and the answer is still access denied rather than file not found:
    // rights are checked before the value is looked up.
    EXPECT_EQ(RegDeleteValueW(reader, u"V"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(setText(writer, u"V", u"x"), ERROR_SUCCESS);
    DWORD size = 0;
    // KEY_SET_VALUE does not include reading, so even a query for the size alone is refused.
    EXPECT_EQ(RegQueryValueExW(writer, u"V", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readText(reader, u"V"), u"x");
    RegCloseKey(reader);
    RegCloseKey(writer);
}

TEST_F(RegistryTest, KeysAreCreatedWithParentsAndDeletedOnlyWhenEmpty)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    // The default value: a null name and an empty name are the same value.
    ASSERT_EQ(setText(key, nullptr, u"default"), ERROR_SUCCESS);
    EXPECT_EQ(readText(key, u""), u"default");
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);

    // Starts as a non-null dummy, so the null check below proves that a failed open clears the
    // handle.
    HKEY missing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\A\\Nope", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
    // B still holds C, so it is refused. Once C is gone, the same call succeeds.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A\\B"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A\\B\\C"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A\\B\\C"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A\\B"), ERROR_SUCCESS);

    // In contrast to RegDeleteKeyW, the tree call removes T although it has subkeys.
    RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\T\\X\\Y"));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\T"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\T", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // A non-null pointer that did not come from an open call has to be recognised and rejected.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&disposition)), ERROR_INVALID_HANDLE);

    // Another registry folder is another registry, seen on the next open.
    setenv("VN_REGISTRY_DIR", (TempDir() / "other").c_str(), 1);
    // Software\A still exists in the first folder, since only B and C were deleted. Not finding it
    // here therefore comes from the change of folder.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\A", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ARemovedFolderIsAnEmptyRegistry)
{
    HKEY key = create(HKEY_CURRENT_USER, u"Software\\Gone");
    RegCloseKey(key);
    // The files vanish under a process that has just used them. The next open must notice this
    // rather than answer from what it knew before.
    std::filesystem::remove_all(TempDir() / "registry");
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Gone", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// Without VN_REGISTRY_DIR the hives part: the user's in the user's data folder, private; the
// machine's in its own folder, readable by all whatever the umask. Reading creates neither.
TEST_F(RegistryTest, TheMachineHiveHasItsOwnFolderAndReadingCreatesNothing)
{
    namespace fs = std::filesystem;
    const fs::path data = TempDir() / "data", machine = TempDir() / "system" / "registry";
    unsetenv("VN_REGISTRY_DIR");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("VN_MACHINE_REGISTRY_DIR", machine.c_str(), 1);
    // A strict umask would cut 0755 down to 0755 & ~077 = 0700, so the modes expected for the
    // machine hive can only come from permissions set explicitly. The old mask is restored once
    // the files are made.
    const mode_t previous = umask(077);

    HKEY key = nullptr;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        EXPECT_EQ(RegOpenKeyExW(root, u"Software\\Policy", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(RegOpenKeyExW(root, u"", 0, KEY_READ, &key), ERROR_SUCCESS) << "a missing hive reads as empty";
        RegCloseKey(key);
    }
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // Asking for the status without a buffer for the file name is allowed, and a hive that has no
    // file yet counts as sound.
    EXPECT_EQ(VnRegistryHiveStatus(HKEY_LOCAL_MACHINE, nullptr, 0), ERROR_SUCCESS);
    // These checks have to come before the first create below, which makes both folders.
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(fs::exists(TempDir() / "system"));

    key = create(HKEY_LOCAL_MACHINE, u"Software\\Policy");
    EXPECT_EQ(setText(key, u"AllowEncryption", u"1"), ERROR_SUCCESS);
    RegCloseKey(key);
    key = create(HKEY_CURRENT_USER, u"Software\\Mine");
    RegCloseKey(key);
    umask(previous);
    // The machine side includes the parent folder "system": if that were private, other users
    // could not reach the readable hive inside it.
    const struct {
        fs::path path;
        fs::perms mode;
    } made[] = {
        {TempDir() / "system", fs::perms(0755)},
        {machine, fs::perms(0755)},
        {machine / "hklm.db", fs::perms(0644)},
        {data / "vnsecopt" / "registry", fs::perms(0700)},
        {data / "vnsecopt" / "registry" / "hkcu.db", fs::perms(0600)},
    };
    for (const auto& m : made)
        EXPECT_EQ(fs::status(m.path).permissions(), m.mode) << m.path;
    EXPECT_FALSE(fs::exists(machine / "hkcu.db"));
    EXPECT_FALSE(fs::exists(data / "vnsecopt" / "registry" / "hklm.db"));

    // VN_REGISTRY_DIR wins for both.
    setenv("VN_REGISTRY_DIR", (TempDir() / "registry").c_str(), 1);
    // The Policy key was written to the machine folder, so missing it here shows that
    // VN_REGISTRY_DIR is in force although the other two variables are still set.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Policy", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    unsetenv("VN_MACHINE_REGISTRY_DIR");
    unsetenv("XDG_DATA_HOME");
}

TEST_F(RegistryTest, AKeyOpenAcrossForkServesParentAndChild)
{
    HKEY key = create(HKEY_CURRENT_USER, u"Software\\Fork");
    ASSERT_EQ(setText(key, u"Parent", u"before"), ERROR_SUCCESS);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child uses the handle inherited from its parent without reopening the key: first a read,
    // then a write. Either one failing gives exit code 1.
    if (pid == 0)
        _exit(readText(key, u"Parent") == u"before" && setText(key, u"Child", u"written") == ERROR_SUCCESS ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's handle, opened before the fork, must also see what the child committed.
    EXPECT_EQ(readText(key, u"Child"), u"written");
    RegCloseKey(key);
}

TEST_F(RegistryTest, ClassesRootReadsTheUserFirstAndWritesTheMachine)
{
    HKEY user = create(HKEY_CURRENT_USER, u"Software\\Classes\\VnThing");
    HKEY machine = create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\VnThing");
    // Value "a" is in both hives and shows which one wins. Value "b" is only in the machine's and
    // shows that the lookup falls through value by value, not just when the user's whole key is
    // missing.
    setText(user, u"a", u"user");
    setText(machine, u"a", u"machine");
    setText(machine, u"b", u"machine-only");

    HKEY merged = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"VnThing", 0, KEY_ALL_ACCESS, &merged), ERROR_SUCCESS);
    EXPECT_EQ(readText(merged, u"a"), u"user");
    EXPECT_EQ(readText(merged, u"b"), u"machine-only");
    ASSERT_EQ(setText(merged, u"c", u"written"), ERROR_SUCCESS);
    // Looking in both hives shows that the write went to the machine's key alone, although the
    // user's key of the same name exists and is read first.
    EXPECT_EQ(readText(machine, u"c"), u"written");
    EXPECT_EQ(readText(user, u"c"), u"<missing>");
    RegCloseKey(merged);
    RegCloseKey(user);
    RegCloseKey(machine);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNoWrite)
{
    // Made before the forks, so the children only open it and compete purely on setting values.
    RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Race"));
    constexpr int kWrites = 150;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Race", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
                _exit(2);
            for (int i = 0; i < kWrites; ++i) {
                const std::u16string name = wide("p" + std::to_string(p) + "_" + std::to_string(i));
                // The data encodes writer and index, so a mixed-up write shows: p1_7 must hold
                // 10007. With 150 writes each, the two ranges cannot overlap.
                const DWORD data = DWORD(p * 10000 + i);
                if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), 4) !=
                    ERROR_SUCCESS)
                    _exit(3);
            }
            RegCloseKey(key);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Race", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::set<std::string> seen;
    char16_t name[64];
    for (DWORD i = 0;; ++i) {
        // Reset on every turn, because the call overwrites both the name length and the data size.
        DWORD cch = 64, type = 0, data = 0, size = 4;
        const LSTATUS st =
            RegEnumValueW(key, i, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        if (st == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(st, ERROR_SUCCESS);
        const std::string n = narrow(name);
        // Takes the name apart again: "p1_37" gives p = 1 from the second character and k = 37
        // from the fourth onwards, so the data must be 10037. This relies on the writer number
        // being one digit.
        const int p = n[1] - '0', k = std::stoi(n.substr(3));
        EXPECT_EQ(data, DWORD(p * 10000 + k)) << n;
        seen.insert(n);
    }
    // Counting distinct names gives 2 * 150 = 300 only if no write was lost.
    EXPECT_EQ(seen.size(), size_t(2 * kWrites));
    RegCloseKey(key);
}

TEST_F(RegistryTest, AWriterKilledInsideItsWriteLeavesTheEarlierValue)
{
    HKEY key = create(HKEY_CURRENT_USER, u"Software\\Crash");
    ASSERT_EQ(setText(key, u"Value", u"before"), ERROR_SUCCESS);
    RegCloseKey(key);

    const pid_t pid = ForkPausedWriter((TempDir() / "inside-write").string(), [] {
        HKEY k = nullptr;
        RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Crash", 0, KEY_ALL_ACCESS, &k);
        setText(k, u"Value", u"after, never committed");
    });
    ASSERT_GT(pid, 0) << "writer never reached its transaction";
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Ended by the signal, not by a normal exit: the writer was still inside its write when it
    // died, which is the case under test.
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Crash", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(readText(key, u"Value"), u"before");
    // The dead writer holds no lock.
    EXPECT_EQ(setText(key, u"Value", u"later"), ERROR_SUCCESS);
    EXPECT_EQ(readText(key, u"Value"), u"later");
    RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerationAnswersEveryIndexOfALargeKeyAndFollowsChanges)
{
    // Thousands of durable writes are quick only in memory; enumeration does not care where.
    std::filesystem::path folder = TempDir() / "large";
    // mkdtemp replaces the X's in place, so shm then holds the real folder name. If it fails, or
    // /dev/shm is missing, the test runs in the ordinary temporary folder.
    std::string shm = "/dev/shm/vnwin32-test-XXXXXX";
    if (std::filesystem::is_directory("/dev/shm") && mkdtemp(shm.data()))
        folder = shm;
    setenv("VN_REGISTRY_DIR", (folder / "registry").c_str(), 1);

    constexpr DWORD kValues = 8000;
    HKEY key = create(HKEY_CURRENT_USER, u"Software\\Large");
    for (DWORD i = 0; i < kValues; ++i)
        ASSERT_EQ(RegSetValueExW(key, wide("v" + std::to_string(i)).c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&i), 4),
                  ERROR_SUCCESS);
    for (int k = 0; k < 3; ++k)
        RegCloseKey(create(HKEY_CURRENT_USER, wide("Software\\Large\\k" + std::to_string(k)).c_str()));

    // Turns name, data and failure into one string, so a single comparison covers all three: index
    // 7 gives "v7=7", and an index past the end gives "status " with the error number.
    const auto valueAt = [&](DWORD index) -> std::string {
        char16_t name[64];
        DWORD cch = 64, type = 0, data = 0, size = 4;
        const LSTATUS st = RegEnumValueW(key, index, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        if (st != ERROR_SUCCESS)
            return "status " + std::to_string(st);
        return narrow(std::u16string(name, cch)) + "=" + std::to_string(data);
    };
    const auto keyAt = [&](DWORD index) -> std::string {
        char16_t name[64];
        DWORD cch = 64;
        const LSTATUS st = RegEnumKeyExW(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr);
        return st == ERROR_SUCCESS ? narrow(std::u16string(name, cch)) : "status " + std::to_string(st);
    };
    // Values come back in the order they were created: v10 follows v9, where sorting by name would
    // put it after v1.
    for (DWORD i = 0; i < kValues; ++i)
        ASSERT_EQ(valueAt(i), "v" + std::to_string(i) + "=" + std::to_string(i));
    EXPECT_EQ(valueAt(kValues), "status " + std::to_string(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(keyAt(0), "k0");

    // A write in the middle of an enumeration: the later indices see the key as it is now.
    EXPECT_EQ(valueAt(1), "v1=1");
    // Deleting v0 moves each later value down by one, so index 1 now names v2.
    ASSERT_EQ(RegDeleteValueW(key, u"v0"), ERROR_SUCCESS);
    EXPECT_EQ(valueAt(1), "v2=2");
    EXPECT_EQ(keyAt(1), "k1");
    RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Large\\k0a"));
    // Subkeys, unlike values, are listed by name: the new k0a goes between k0 and k1 although it
    // was created last.
    EXPECT_EQ(keyAt(1), "k0a");

    // Another process's change is seen when the next enumeration starts.
    OtherProcess other({[] {
        HKEY k = nullptr;
        const DWORD v = 9;
        const bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Large", 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS &&
                        RegSetValueExW(k, u"v0", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) == ERROR_SUCCESS;
        RegCloseKey(k);
        return ok;
    }});
    // Asking for index 0 starts an enumeration, here before the other process writes, so the next
    // question belongs to a pass begun with v0 absent.
    EXPECT_EQ(valueAt(0), "v1=1");
    ASSERT_TRUE(other.runStep());
    // Without v0 there are 7999 values, indices 0 to 7998, so 7999 is past the end for this pass
    // even though v0 is back in the file.
    EXPECT_EQ(valueAt(kValues - 1), "status " + std::to_string(ERROR_NO_MORE_ITEMS)) << "not within one enumeration";
    EXPECT_EQ(valueAt(0), "v1=1");
    // Index 0 was asked again just above, which began a new pass. The restored v0 counts as newly
    // created and comes last, at index 7999.
    EXPECT_EQ(valueAt(kValues - 1), "v0=9");
    RegCloseKey(key);
    // This folder lies outside the test's temporary folder, so it is removed here.
    if (folder == shm)
        std::filesystem::remove_all(shm);
}

TEST_F(RegistryTest, ChangesByAnotherProcessAreSeenOnTheNextRead)
{
    HKEY key = create(HKEY_CURRENT_USER, u"Software\\Seen");
    ASSERT_EQ(setText(key, u"V", u"one"), ERROR_SUCCESS);
    // The date picture and the ANSI code page are read from the registry too, one from each hive,
    // so the test covers functions that consult it indirectly as well as direct queries.
    HKEY intl = create(HKEY_CURRENT_USER, u"Control Panel\\International");
    ASSERT_EQ(setText(intl, u"sShortDate", u"yyyy-MM-dd"), ERROR_SUCCESS);
    RegCloseKey(intl);
    HKEY nls = create(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage");
    ASSERT_EQ(setText(nls, u"ACP", u"1252"), ERROR_SUCCESS);
    RegCloseKey(nls);

    // Forked before the first reads below, so what those reads cache in this process is still
    // there when the other one writes. Its single step changes all three values.
    OtherProcess other({[] {
        HKEY k = nullptr, i = nullptr, n = nullptr;
        bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Seen", 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS &&
                  setText(k, u"V", u"two") == ERROR_SUCCESS;
        ok = ok && RegOpenKeyExW(HKEY_CURRENT_USER, u"Control Panel\\International", 0, KEY_SET_VALUE, &i) == 0 &&
             setText(i, u"sShortDate", u"dd/MM/yyyy") == ERROR_SUCCESS;
        ok = ok &&
             RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", 0,
                           KEY_SET_VALUE, &n) == 0 &&
             setText(n, u"ACP", u"1250") == ERROR_SUCCESS;
        RegCloseKey(k);
        RegCloseKey(i);
        RegCloseKey(n);
        return ok;
    }});
    // Opens the key anew each time, whereas the reads through key use a handle held open
    // throughout; both ways must see the change.
    const auto openQueryClose = [&] {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Seen", 0, KEY_READ, &k) != ERROR_SUCCESS)
            return std::u16string(u"<no key>");
        const std::u16string text = readText(k, u"V");
        RegCloseKey(k);
        return text;
    };
    const auto shortDate = ShortDateOfMarch5;
    // Read twice each, so that the second read comes from what was cached.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(openQueryClose(), u"one");
        EXPECT_EQ(readText(key, u"V"), u"one");
        EXPECT_EQ(shortDate(), u"2024-03-05");
        EXPECT_EQ(GetACP(), 1252u);
    }
    ASSERT_TRUE(other.runStep());
    EXPECT_EQ(openQueryClose(), u"two");
    EXPECT_EQ(readText(key, u"V"), u"two") << "a key held open sees it too";
    EXPECT_EQ(shortDate(), u"05/03/2024");
    EXPECT_EQ(GetACP(), 1250u);
    RegCloseKey(key);
}

// The date picture asks per date whether the user's hive changed: another process's commit is seen
// by the very next date, with no other registry call between, and a hive cut short under the
// process (its header mapped) is no crash but an empty hive.
TEST_F(RegistryTest, TheDatePictureFollowsTheHiveFromOneDateToTheNext)
{
    const auto shortDate = ShortDateOfMarch5;
    // An unrelated key makes the hive file exist without any short-date setting, so the next line
    // records what the locale gives by itself.
    RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Other"));
    const std::u16string localeDefault = shortDate();
    HKEY intl = create(HKEY_CURRENT_USER, u"Control Panel\\International");
    ASSERT_EQ(setText(intl, u"sShortDate", u"yyyy-MM-dd"), ERROR_SUCCESS);
    RegCloseKey(intl);
    const std::filesystem::path hive = TempDir() / "registry" / "hkcu.db";
    ASSERT_TRUE(std::filesystem::exists(hive));

    OtherProcess other({[] {
                            HKEY i = nullptr;
                            const bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, u"Control Panel\\International", 0,
                                                          KEY_SET_VALUE, &i) == ERROR_SUCCESS &&
                                            setText(i, u"sShortDate", u"dd/MM/yyyy") == ERROR_SUCCESS;
                            RegCloseKey(i);
                            return ok;
                        },
                        [&] {
                            std::error_code error;
                            std::filesystem::resize_file(hive, 0, error);
                            return !error;
                        }});
    EXPECT_EQ(shortDate(), u"2024-03-05");
    EXPECT_EQ(shortDate(), u"2024-03-05");
    ASSERT_TRUE(other.runStep());
    EXPECT_EQ(shortDate(), u"05/03/2024");
    ASSERT_TRUE(other.runStep());
    // An empty hive holds no sShortDate, so the date falls back to the locale form recorded at the
    // start, not to the last picture seen.
    EXPECT_EQ(shortDate(), localeDefault);
}

// A process's first calls that would change nothing (creating a key that is there, setting a value
// to what it holds) take no write lock: a host that registers its components at every start does
// not queue behind another process's write.
TEST_F(RegistryTest, AFreshProcessRewritingWhatIsThereDoesNotWaitForAWriter)
{
    const std::u16string path = u"Software\\Classes\\CLSID\\{Fresh}\\InprocServer32";
    HKEY key = create(HKEY_CURRENT_USER, path.c_str());
    ASSERT_EQ(setText(key, u"ThreadingModel", u"Apartment"), ERROR_SUCCESS);
    RegCloseKey(key);

    // Another process holds the hive's write lock, paused inside its write.
    const pid_t writer = ForkPausedWriter((TempDir() / "inside-write").string(), [this] {
        // The writer creates an unrelated key: the lock covers the whole hive, so any write to it
        // would have to wait, whichever key it concerns.
        RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Elsewhere"));
    });
    ASSERT_GT(writer, 0) << "writer never reached its transaction";

    // The fork closed this process's connections: these are its first calls on the hive again.
    HKEY k = nullptr;
    DWORD disposition = 0;
    // Both this call and the set below must succeed while the lock is held. The writer lives until
    // the kill at the end, so waiting for it to finish could not help.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(setText(k, u"ThreadingModel", u"Apartment"), ERROR_SUCCESS);
    RegCloseKey(k);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

// A set to what this process has cached writes nothing; that cache must be checked against the file
// first, or setting a value back after another process changed it would be lost.
TEST_F(RegistryTest, SettingBackAValueThatAnotherProcessChangedStillWrites)
{
    HKEY key = create(HKEY_CURRENT_USER, u"Software\\Back");
    ASSERT_EQ(setText(key, u"V", u"one"), ERROR_SUCCESS);
    // Runs in the other process as its second step and opens the key afresh, so it reports what is
    // in the hive, not what the parent believes.
    const auto otherReads = [](const char16_t* expected) {
        HKEY k = nullptr;
        const bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Back", 0, KEY_READ, &k) == ERROR_SUCCESS &&
                        readText(k, u"V") == expected;
        RegCloseKey(k);
        return ok;
    };
    OtherProcess other({[] {
                            HKEY k = nullptr;
                            const bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Back", 0, KEY_SET_VALUE,
                                                          &k) == ERROR_SUCCESS &&
                                            setText(k, u"V", u"two") == ERROR_SUCCESS;
                            RegCloseKey(k);
                            return ok;
                        },
                        [&] { return otherReads(u"one"); }});
    EXPECT_EQ(readText(key, u"V"), u"one");  // now cached
    ASSERT_TRUE(other.runStep());
    // The file now says "two" while this process last read "one". Comparing with the old copy
    // alone would make this set look like no change and skip it.
    EXPECT_EQ(setText(key, u"V", u"one"), ERROR_SUCCESS);
    // This read alone proves little, since an outdated cache would also answer "one"; the other
    // process's check below settles it.
    EXPECT_EQ(readText(key, u"V"), u"one");
    EXPECT_TRUE(other.runStep()) << "the other process's value survived the set";
    RegCloseKey(key);
}

TEST_F(RegistryTest, ADamagedHiveIsReportedAndNeverWritten)
{
    // A sound hive with enough keys for several pages, to damage all but its first page.
    setenv("VN_REGISTRY_DIR", (TempDir() / "sound").c_str(), 1);
    HKEY key = create(HKEY_CURRENT_USER, u"Software\\Pages");
    // Each key is created under the open key itself, not under a predefined root.
    for (int i = 0; i < 300; ++i)
        RegCloseKey(create(key, wide("a fairly long key name to fill pages " + std::to_string(i)).c_str()));
    RegCloseKey(key);
    std::string pages = fileBytes(TempDir() / "sound" / "hkcu.db");
    ASSERT_GT(pages.size(), 3 * 4096u);
    // The first 4096 bytes stay intact, so the file still begins as a sound hive does and the
    // damage shows only further in. This differs from the first case below, which is wrong from
    // its first byte.
    for (size_t i = 4096; i < pages.size(); ++i)
        pages[i] = char(0xA5 ^ (i * 7));

    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a database", std::string(8192, 'x')},
        {"damaged pages", pages},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = TempDir() / c.name;
        std::filesystem::create_directories(folder);
        // The temporary stream is closed at the end of the statement, so all the bytes are in the
        // file before the registry looks at it.
        std::ofstream(folder / "hkcu.db", std::ios::binary) << c.bytes;
        setenv("VN_REGISTRY_DIR", folder.c_str(), 1);

        HKEY k = nullptr;
        // Opening, creating and setting all have to give the same error; none may treat the damage
        // as a missing key or an empty hive.
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Pages", 0, KEY_READ, &k), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
                  ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(setText(HKEY_CURRENT_USER, u"V", u"x"), ERROR_REGISTRY_CORRUPT);
        char file[512];
        EXPECT_EQ(VnRegistryHiveStatus(HKEY_CURRENT_USER, file, sizeof file), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(std::string(file), (folder / "hkcu.db").string());
        EXPECT_EQ(fileBytes(folder / "hkcu.db"), c.bytes) << "the damaged file is left as it was";
        // A journal left beside the hive would show that a write had been started on the damaged
        // file.
        EXPECT_FALSE(std::filesystem::exists(folder / "hkcu.db-journal"));

        // The other hive is not affected.
        EXPECT_EQ(VnRegistryHiveStatus(HKEY_LOCAL_MACHINE, file, sizeof file), ERROR_SUCCESS);
        RegCloseKey(create(HKEY_LOCAL_MACHINE, u"Software\\Fine"));

        // Moved aside, the hive starts empty.
        std::filesystem::rename(folder / "hkcu.db", folder / "hkcu.db.damaged");
        // The folder setting has not changed, so the process must notice that the file is gone and
        // not hold on to its earlier verdict of corrupt.
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Pages", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
        RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\New"));
        EXPECT_EQ(VnRegistryHiveStatus(HKEY_CURRENT_USER, file, sizeof file), ERROR_SUCCESS);
    }
}

// A 1 MiB file system of its own in a private mount namespace, filled up: the hive still reads, and
// a write that does not fit fails and loses nothing.
TEST_F(RegistryTest, AFullDiskStillReadsAndAFailedWriteLosesNothing)
{
    const std::filesystem::path mountPoint = TempDir() / "small";
    std::filesystem::create_directories(mountPoint);
    // The namespaces are entered in a child, so the mount stays out of the test process and goes
    // away with the child. A forked child also has a single thread, which CLONE_NEWUSER requires.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Read before unshare: inside the new user namespace the ids are unmapped until the map
        // files are written.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        const auto put = [](const char* file, const std::string& text) {
            const int fd = open(file, O_WRONLY);
            const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0)
                close(fd);
            return ok;
        };
        // The order matters: an unprivileged process must deny setgroups before it may write
        // gid_map, and needs the maps before it mounts. "0 1000 1" would make user 1000 appear as
        // root inside. Making the mounts private keeps the new one from spreading outside. Exit
        // code 77 makes the parent skip the test.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
            _exit(77);
        setenv("VN_REGISTRY_DIR", (mountPoint / "registry").c_str(), 1);
        int failed = 10;
        HKEY k = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Full", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                            nullptr) != ERROR_SUCCESS ||
            setText(k, u"Kept", u"stored before the disk filled") != ERROR_SUCCESS)
            _exit(failed);
        RegCloseKey(k);
        // A fork closes this process's connections: the hive is closed cleanly before the disk fills.
        if (const pid_t nothing = fork(); nothing == 0)
            _exit(0);
        else
            waitpid(nothing, nullptr, 0);
        {
            // Writes 64 KiB blocks until one fails; the scope closes the file before the smaller
            // append that follows.
            std::ofstream filler(mountPoint / "filler", std::ios::binary);
            const std::string block(65536, 'f');
            while (filler.write(block.data(), block.size()))
                ;
        }
        std::ofstream(mountPoint / "filler", std::ios::binary | std::ios::app) << std::string(4096, 'f');
        // A new process opens the hive afresh on the full disk.
        const pid_t reader = fork();

        if (reader == 0) {
            HKEY r = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Full", 0, KEY_ALL_ACCESS, &r) != ERROR_SUCCESS)
                _exit(1);
            if (readText(r, u"Kept") != u"stored before the disk filled")
                _exit(2);
            // 20000 characters and a terminator are 40002 bytes, more than the full disk can take,
            // so success here would be wrong.
            if (setText(r, u"New", std::u16string(20000, u'n')) == ERROR_SUCCESS)
                _exit(3);
            // After the failed write the old value must be whole and no part of the new one
            // visible.
            if (readText(r, u"Kept") != u"stored before the disk filled" || readText(r, u"New") != u"<missing>")
                _exit(4);
            RegCloseKey(r);
            _exit(0);
        }
        int status = 0;
        // Passes on the reader's code plus 20, so 23 means that the oversized write succeeded; 29
        // stands for a reader that did not exit normally.
        if (waitpid(reader, &status, 0) != reader || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            _exit(20 + (WIFEXITED(status) ? WEXITSTATUS(status) : 9));
        // With room again, writes work and nothing was lost.
        std::filesystem::remove(mountPoint / "filler");
        // This process opens the hive again and repeats the write with a short text, which shows
        // that the failure left nothing behind that blocks later writes.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Full", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS ||
            setText(k, u"New", u"fits now") != ERROR_SUCCESS || readText(k, u"Kept") != u"stored before the disk filled")
            _exit(30);
        RegCloseKey(k);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no unprivileged user and mount namespaces here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setup, 21-24: the reader on the full disk, 30: after freeing room";
}

}  // namespace
