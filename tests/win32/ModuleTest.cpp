/*
 * Loads a small probe library through the Win32 module calls and checks where bare names are
 * looked up, which paths and handles come back, and what its resource tables yield. The fixture
 * notes the working directory before a test and returns to it afterwards, since the search test
 * moves the whole process into another folder. Two tests expect exact library counts, so
 * successful loads are paired with FreeLibrary before a test ends.
 */
#include <unistd.h>

#include <filesystem>

#include "Win32Fixture.h"

namespace fs = std::filesystem;

namespace {

class ModuleTest : public Win32Test {
protected:
    void SetUp() override
    {
        Win32Test::SetUp();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_cwd = cwd;
    }
    void TearDown() override
    {
        // The working directory belongs to the process, so the next test would inherit it. If
        // SetUp stopped at getcwd, m_cwd is still empty and this chdir fails too.
        EXPECT_EQ(chdir(m_cwd.c_str()), 0);
        Win32Test::TearDown();
    }

    static std::u16string platformPath(const fs::path& p)
    {
        // Only the separators change: /tmp/added becomes \tmp\added, with no drive letter in
        // front.
        std::u16string s = wide(p.string());
        for (char16_t& c : s)
            if (c == u'/')
                c = u'\\';
        return s;
    }

    template <typename T>
    static T symbol(HMODULE module, const char* name)
    {
        // Nothing checks T against the export's real signature, and a missing export gives a null
        // pointer that must not be called.
        return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }

    fs::path m_cwd;
};

TEST_F(ModuleTest, BareNamesComeFromTheProgramFolderAndAddedFoldersNeverTheCurrentDirectory)
{
    const fs::path planted = TempDir() / "cwd";
    const fs::path added = TempDir() / "added";
    fs::create_directories(planted);
    fs::create_directories(added);
    // The same library lies in both folders under one name, so the outcome of a load depends only
    // on which folders are searched.
    fs::copy_file(VN_TEST_PROBE_LIBRARY, planted / "planted_probe.dll");
    fs::copy_file(VN_TEST_PROBE_LIBRARY, added / "planted_probe.dll");
    ASSERT_EQ(chdir(planted.c_str()), 0);

    // Cleared first, so an error code left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"planted_probe.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(VnAccountingGet(VN_COUNT_LIBRARY), 0);

    DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(platformPath(added).c_str());
    ASSERT_NE(cookie, nullptr);
    HMODULE module = LoadLibraryW(u"planted_probe.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(VnAccountingGet(VN_COUNT_LIBRARY), 1);

    // The attach notification ran with the image base, which is the handle.
    EXPECT_EQ(symbol<DWORD (*)()>(module, "ProbeAttachReason")(), DWORD(DLL_PROCESS_ATTACH));
    EXPECT_EQ(symbol<HINSTANCE (*)()>(module, "ProbeInstance")(), module);

    char16_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    // The expected path has its symbolic links resolved, and the returned count leaves out the
    // terminator.
    const std::u16string expected = platformPath(fs::canonical(added / "planted_probe.dll"));
    EXPECT_EQ(std::u16string(path), expected);
    EXPECT_EQ(n, expected.size());

    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(RemoveDllDirectory(cookie));
    EXPECT_EQ(LoadLibraryW(u"planted_probe.dll"), nullptr);

    // The program's own folder is searched first.
    HMODULE beside = LoadLibraryW(u"win32_probe.dll");
    ASSERT_NE(beside, nullptr);
    EXPECT_TRUE(FreeLibrary(beside));
}

TEST_F(ModuleTest, ModuleFileNamesUseBackslashesAndTruncateLikeThePlatform)
{
    // A path given with backslashes loads too.
    const std::u16string full = platformPath(fs::canonical(VN_TEST_PROBE_LIBRARY));
    HMODULE module = LoadLibraryW(full.c_str());
    ASSERT_NE(module, nullptr);
    // Loading again yields the same handle but counts once more, so two FreeLibrary calls are
    // owed.
    HMODULE again = LoadLibraryW(full.c_str());
    EXPECT_EQ(again, module);
    EXPECT_EQ(VnAccountingGet(VN_COUNT_LIBRARY), 2);

    char16_t buf[MAX_PATH];
    ASSERT_EQ(GetModuleFileNameW(module, buf, MAX_PATH), full.size());
    EXPECT_EQ(std::u16string(buf), full);
    EXPECT_EQ(full.find(u'/'), std::u16string::npos);

    SetLastError(0);
    // Five units hold four characters and the terminator. The return value is then the buffer
    // size, 5, not the 4 characters copied.
    EXPECT_EQ(GetModuleFileNameW(module, buf, 5), 5u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(buf), full.substr(0, 4));

    // The address of a local buffer stands for a handle that no load returned.
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(buf), buf, MAX_PATH), 0u);
    EXPECT_EQ(GetModuleHandleW(u"WIN32_PROBE.DLL"), module);

    char16_t program[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(program), platformPath(fs::canonical("/proc/self/exe")));

    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(module));
    // The two loads are already paid back, and the GetModuleHandleW lookup added no reference, so
    // a third release is refused.
    EXPECT_FALSE(FreeLibrary(module));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(ModuleTest, StringsAndDialogTemplatesComeFromTheResourceDirectory)
{
    HMODULE module = LoadLibraryW(wide(VN_TEST_PROBE_LIBRARY).c_str());
    ASSERT_NE(module, nullptr);

    char16_t buf[64];
    EXPECT_EQ(LoadStringW(module, 22, buf, 64), 13);
    EXPECT_EQ(std::u16string(buf), u"No time stamp");
    // Six units leave room for five characters and the terminator, and here the return value is 5.
    EXPECT_EQ(LoadStringW(module, 22, buf, 6), 5);
    EXPECT_EQ(std::u16string(buf), u"No ti");

    const char16_t* direct = nullptr;
    // With a buffer size of 0 the call stores a pointer to the resource text instead of copying
    // it; the returned length, 5, marks its end.
    EXPECT_EQ(LoadStringW(module, 7, reinterpret_cast<LPWSTR>(&direct), 0), 5);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(std::u16string(direct, 5), u"Seven");

    EXPECT_EQ(LoadStringW(module, 999, buf, 64), 0);

    // A module's own exports only, not those of the libraries it depends on.
    EXPECT_NE(GetProcAddress(module, VNRES_DIRECTORY_SYMBOL), nullptr);
    EXPECT_EQ(GetProcAddress(module, "SysAllocString"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));

    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(130), RT_DIALOG);
    ASSERT_NE(found, nullptr);
    const auto* dlg = static_cast<const VNDLGTEMPLATE*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->id, 130);
    EXPECT_EQ(dlg->itemCount, 1);
    EXPECT_EQ(std::u16string(dlg->items[0].text), u"OK");

    SetLastError(0);
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(131), RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
