#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "Win32Fixture.h"

namespace {

class RegistryTest : public Win32Test {
protected:
    // The caller owns the returned handle and must close it. A failure is recorded with EXPECT
    // because the ASSERT macros need a function returning void; the test then carries on with
    // whatever the call left in the handle.
    HKEY create(HKEY root, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &key, nullptr), ERROR_SUCCESS);
        return key;
    }

    // The size is in bytes and counts the terminator: "x" is stored as (1 + 1) * 2 = 4 bytes.
    static LSTATUS setText(HKEY key, const char16_t* name, const std::u16string& text)
    {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              DWORD((text.size() + 1) * sizeof(char16_t)));
    }

    // Turns any failed read into the marker text, so a denied read or a value over 512 bytes looks
    // the same as an absent one. The type is fetched but not compared.
    static std::u16string readText(HKEY key, const char16_t* name)
    {
        // Zero filling ends the string even when the stored data has no terminator, as long as it
        // is shorter than 256 units.
        char16_t buf[256] = {};
        DWORD size = sizeof buf, type = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
            return u"<missing>";
        return std::u16string(buf);
    }
};

TEST_F(RegistryTest, TextIsStoredByteExactWithItsTerminatorAndSizesAreReported)
{
    HKEY key = create(HKEY_CURRENT_USER, u"Software\\VnTest");
    const char16_t text[] = u"STR__ABC";
    ASSERT_EQ(RegSetValueExW(key, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), (8 + 1) * 2),
              ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    // A null buffer asks for the type and size alone: 8 characters and the terminator, 9 * 2 = 18
    // bytes.
    ASSERT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, 18u);

    BYTE buf[64];
    // The filler differs from the data and from zero, so a stray write at byte 18 would show.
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
    // The size is both input and output. It must be set back to the capacity before each read, or
    // the previous result would be taken as the room available.
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExW(key, u"Bare", nullptr, &type, buf, &size), ERROR_SUCCESS);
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
    ASSERT_EQ(setText(key, u"LASTACTIVETAB", u"2"), ERROR_SUCCESS);  // same value
    RegCloseKey(key);

    HKEY other = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\vntest\\MIXED", 0, KEY_READ, &other), ERROR_SUCCESS);
    EXPECT_EQ(readText(other, u"lastactivetab"), u"2");

    char16_t name[64];
    DWORD cch = 64;
    // The value was written twice under different spellings; the enumeration must show the first.
    ASSERT_EQ(RegEnumValueW(other, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"LastActiveTab");
    // The count goes in as capacity in characters and comes out as the length without the
    // terminator, 13 here.
    EXPECT_EQ(cch, 13u);
    cch = 64;
    // Nothing at index 1 proves that the second write replaced the value instead of adding one
    // beside it.
    EXPECT_EQ(RegEnumValueW(other, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(other);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\VNTEST", 0, KEY_READ, &parent), ERROR_SUCCESS);
    cch = 64;
    ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Mixed");
    RegCloseKey(parent);
}

// Two handles to one key carry different rights, so each refusal must come from the handle and not
// from the key.
TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced)
{
    RegCloseKey(create(HKEY_LOCAL_MACHINE, u"Software\\VnTest"));
    HKEY reader = nullptr, writer = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\VnTest", 0, KEY_READ, &reader), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\VnTest", 0, KEY_SET_VALUE, &writer), ERROR_SUCCESS);

    EXPECT_EQ(setText(reader, u"V", u"x"), ERROR_ACCESS_DENIED);
    // The value does not exist yet, so this also fixes the order of checks: missing rights are
    // reported before a missing value.
    EXPECT_EQ(RegDeleteValueW(reader, u"V"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(setText(writer, u"V", u"x"), ERROR_SUCCESS);
    DWORD size = 0;
    // Asking for the size alone still counts as reading, which a handle with just KEY_SET_VALUE
    // may not do.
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
    // Holds only when the registry starts without this key, so the test depends on a fresh folder.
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

    // Starts as a non-null value so that the check below can tell that a failed open clears the
    // handle.
    HKEY missing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\A\\Nope", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
    // B still holds C, so it is refused until C has been deleted; the deletions must run from the
    // leaf upwards.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A\\B"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A\\B\\C"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A\\B\\C"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A\\B"), ERROR_SUCCESS);

    RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\T\\X\\Y"));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\T"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\T", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // A non-null pointer that no registry call handed out must be rejected as a handle.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&disposition)), ERROR_INVALID_HANDLE);

    // Another registry folder is another registry, seen on the next open.
    setenv("VN_REGISTRY_DIR", (temp() / "other").c_str(), 1);
    // Software\A itself was never deleted above, so not finding it shows that the new folder is in
    // use.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\A", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ARemovedFolderIsAnEmptyRegistry)
{
    HKEY key = create(HKEY_CURRENT_USER, u"Software\\Gone");
    RegCloseKey(key);
    // The registry has already been used by this process, so the failed open below also shows that
    // no remembered copy of the key is served.
    std::filesystem::remove_all(temp() / "registry");
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Gone", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, AKeyOpenAcrossForkServesParentAndChild)
{
    HKEY key = create(HKEY_CURRENT_USER, u"Software\\Fork");
    ASSERT_EQ(setText(key, u"Parent", u"before"), ERROR_SUCCESS);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child packs both checks into its exit status, since a failed expectation recorded there
    // would not reach the parent. Using _exit keeps it from running the test program's own exit
    // handlers.
    if (pid == 0)
        _exit(readText(key, u"Parent") == u"before" && setText(key, u"Child", u"written") == ERROR_SUCCESS ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read through the handle opened before the fork, which must see what the child wrote
    // meanwhile.
    EXPECT_EQ(readText(key, u"Child"), u"written");
    RegCloseKey(key);
}

TEST_F(RegistryTest, ClassesRootReadsTheUserFirstAndWritesTheMachine)
{
    HKEY user = create(HKEY_CURRENT_USER, u"Software\\Classes\\VnThing");
    HKEY machine = create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\VnThing");
    // The value "a" exists on both sides to show which one wins, while "b" exists just for the
    // machine to show the fallback.
    setText(user, u"a", u"user");
    setText(machine, u"a", u"machine");
    setText(machine, u"b", u"machine-only");

    HKEY merged = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"VnThing", 0, KEY_ALL_ACCESS, &merged), ERROR_SUCCESS);
    EXPECT_EQ(readText(merged, u"a"), u"user");
    EXPECT_EQ(readText(merged, u"b"), u"machine-only");
    // The key exists on both sides, yet a new value must land in the machine's branch; the two
    // reads below tell them apart.
    ASSERT_EQ(setText(merged, u"c", u"written"), ERROR_SUCCESS);
    EXPECT_EQ(readText(machine, u"c"), u"written");
    EXPECT_EQ(readText(user, u"c"), u"<missing>");
    RegCloseKey(merged);
    RegCloseKey(user);
    RegCloseKey(machine);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNoWrite)
{
    RegCloseKey(create(HKEY_CURRENT_USER, u"Software\\Race"));
    constexpr int kWrites = 150;
    std::vector<pid_t> children;
    // Both children are started before either is waited for, so that their writes can overlap.
    // Each opens its own handle after the fork.
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Race", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
                _exit(2);
            for (int i = 0; i < kWrites; ++i) {
                const std::u16string name = wide("p" + std::to_string(p) + "_" + std::to_string(i));
                // Name and number encode the same pair, so a mixed-up write can be detected: p =
                // 1, i = 42 gives "p1_42" and 10042.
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
        // Set afresh on each pass, because the enumeration overwrites both sizes with the lengths
        // it returned.
        DWORD cch = 64, type = 0, data = 0, size = 4;
        const LSTATUS st =
            RegEnumValueW(key, i, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        if (st == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(st, ERROR_SUCCESS);
        const std::string n = narrow(name);
        // Takes the name apart again: the digit after "p", then all that follows the underscore.
        // This relies on a process number of one digit.
        const int p = n[1] - '0', k = std::stoi(n.substr(3));
        EXPECT_EQ(data, DWORD(p * 10000 + k)) << n;
        seen.insert(n);
    }
    // With 150 writes from each of two processes, 300 distinct names must be present; a lost
    // update would leave fewer.
    EXPECT_EQ(seen.size(), size_t(2 * kWrites));
    RegCloseKey(key);
}

TEST_F(RegistryTest, AWriterKilledInsideItsWriteLeavesTheEarlierValue)
{
    HKEY key = create(HKEY_CURRENT_USER, u"Software\\Crash");
    ASSERT_EQ(setText(key, u"Value", u"before"), ERROR_SUCCESS);
    RegCloseKey(key);

    const std::string marker = (temp() / "inside-write").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set in the child alone, so the parent's own writes after the kill are not paused.
        setenv("VN_REGISTRY_TEST_PAUSE_IN_WRITE", marker.c_str(), 1);
        HKEY k = nullptr;
        RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Crash", 0, KEY_ALL_ACCESS, &k);
        // The writer is expected to be killed inside this call. Should it return, the normal exit
        // below makes the parent's WIFSIGNALED check fail.
        setText(k, u"Value", u"after, never committed");
        _exit(0);
    }
    // Bounded wait for the writer to be inside its transaction.
    for (int i = 0; i < 1000 && access(marker.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait gives up after 1000 rounds of 10 ms, about ten seconds. Killing the child before
    // the marker appears would prove nothing about an interrupted write.
    ASSERT_EQ(access(marker.c_str(), F_OK), 0) << "writer never reached its transaction";
    // SIGKILL cannot be caught, so the writer gets no chance to roll back or release anything
    // itself.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Crash", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(readText(key, u"Value"), u"before");
    // The dead writer holds no lock.
    EXPECT_EQ(setText(key, u"Value", u"later"), ERROR_SUCCESS);
    EXPECT_EQ(readText(key, u"Value"), u"later");
    RegCloseKey(key);
}

}  // namespace
