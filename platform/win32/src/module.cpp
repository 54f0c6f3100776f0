// Module loading and resources. A module handle is the image base of the loaded file, the address
// that the library's own process-attach notification receives as its instance handle.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <vnwin32/accounting.h>
#include <vnwin32/resfmt.h>
#include <vnwin32/winbase.h>

#include "internal.h"

namespace {

// Ties module handles, which are image bases, to dlopen handles and answers lookups by name, path,
// symbol and resource id. loadModule and freeModule keep one s_modules entry per base with a
// reference count, while modules loaded some other way are recognised through dladdr. Strings and
// dialogs are found through resourceDirectory, which is itself a symbol lookup by way of ownSymbol
// and withDlHandle. s_mutex guards the module table and the added directories; it is let go before
// dlopen and dlclose, since library code run by these may call back in.
struct LoadedModule {
    void* dlHandle = nullptr;
    long refs = 0;
    std::string path;
};

struct DllDirectory {
    uintptr_t cookie;
    std::string path;
};

std::mutex s_mutex;
std::map<void*, LoadedModule> s_modules;
std::vector<DllDirectory> s_dllDirectories;
uintptr_t s_nextCookie = 1;

std::string programPath()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Resolves links and dot segments so that two spellings of one file compare equal; a path that
// realpath cannot resolve comes back unchanged.
std::string absolute(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

void* imageBaseOf(void* dlHandle)
{
    struct link_map* map = nullptr;
    if (dlinfo(dlHandle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return nullptr;
    Dl_info info{};
    // l_ld points at the dynamic section, which lies inside the image, so dladdr can report the
    // base from it. l_addr would be a load offset, which is 0 for a program linked at a fixed
    // address.
    if (dladdr(reinterpret_cast<void*>(map->l_ld), &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

void* programHandle()
{
    static void* const handle = dlopen(nullptr, RTLD_LAZY);
    return handle;
}

void* programBase()
{
    static void* const base = imageBaseOf(programHandle());
    return base;
}

// The file that a module handle names, whether or not it was loaded through LoadLibraryW.
std::string pathOfModule(HMODULE module)
{
    if (!module)
        return programPath();
    {
        std::lock_guard lock(s_mutex);
        auto it = s_modules.find(module);
        if (it != s_modules.end())
            return it->second.path;
    }
    Dl_info info{};
    // dladdr accepts an address anywhere in an image, so the base is compared too: with a library
    // based at 0x7000, the handle 0x7010 is refused.
    if (dladdr(module, &info) == 0 || info.dli_fbase != static_cast<void*>(module) || !info.dli_fname)
        return std::string();
    // The loader may know the program by an empty or relative name, so its path is read from the
    // process link instead.
    if (info.dli_fname[0] == '\0' || static_cast<void*>(module) == programBase())
        return programPath();
    return absolute(info.dli_fname);
}

// Runs fn with a dlopen handle for the module, whether or not the module came from LoadLibraryW.
template <typename Fn>
auto withDlHandle(HMODULE module, Fn fn) -> decltype(fn(static_cast<void*>(nullptr)))
{
    // fn runs after the lock is released, so it may itself take s_mutex. It must accept a null
    // handle, which it gets when the module cannot be resolved.
    void* handle = nullptr;
    {
        std::lock_guard lock(s_mutex);
        auto it = s_modules.find(module);
        if (it != s_modules.end())
            handle = it->second.dlHandle;
    }
    if (handle)
        return fn(handle);
    if (!module || static_cast<void*>(module) == programBase())
        return fn(programHandle());
    const std::string path = pathOfModule(module);
    if (path.empty())
        return fn(nullptr);
    // RTLD_NOLOAD finds a library already in memory without loading one. It still adds a
    // reference, which is dropped once fn has its result, so fn must not keep the handle.
    void* extra = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    auto r = fn(extra);
    if (extra)
        dlclose(extra);
    return r;
}

// A symbol of the module itself: dlsym on a handle also searches the libraries it depends on, which
// the platform's lookup by module never does.
void* ownSymbol(HMODULE module, const char* name)
{
    void* sym = withDlHandle(module, [&](void* h) -> void* { return h ? dlsym(h, name) : nullptr; });
    Dl_info info{};
    void* base = module ? static_cast<void*>(module) : programBase();
    // dladdr tells which image the symbol lives in. If a plugin does not define malloc, dlsym
    // still finds the one in the C library, whose base differs, and the lookup fails.
    if (!sym || !dladdr(sym, &info) || info.dli_fbase != base)
        return nullptr;
    return sym;
}

// Null also covers a directory with another magic or version, so the tables are read only in the
// layout this code knows.
const VNRESDIR* resourceDirectory(HMODULE module)
{
    const auto* dir = static_cast<const VNRESDIR*>(ownSymbol(module, VNRES_DIRECTORY_SYMBOL));
    if (!dir || dir->magic != VNRES_MAGIC || dir->version != VNRES_VERSION)
        return nullptr;
    return dir;
}

// A name with a slash means that file alone. A bare name is tried in the program's folder, then in
// the added directories in the order they were added; the first regular file wins.
std::string findLibrary(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return isRegularFile(name) ? absolute(name) : std::string();
    std::vector<std::string> folders{folderOf(programPath())};
    {
        std::lock_guard lock(s_mutex);
        for (const DllDirectory& d : s_dllDirectories)
            folders.push_back(d.path);
    }
    for (const std::string& folder : folders) {
        // An unknown program path gives an empty folder; joined with the name it would turn into a
        // file in the root directory.
        if (folder.empty())
            continue;
        const std::string candidate = folder + "/" + name;
        if (isRegularFile(candidate))
            return absolute(candidate);
    }
    return std::string();
}

}  // namespace

namespace vnwin32 {

// Returns the image base with one reference for freeModule to give back. counted affects just the
// accounting, and must be the same in both calls for the library count to balance.
HMODULE loadModule(const WCHAR* name, bool counted)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string file = toPosixPath(name);
    // The dot is looked for from the last slash on: in /opt/v1.2/codec the slash is at 9 and the
    // dot at 7, so the name becomes /opt/v1.2/codec.dll.
    const size_t slash = file.rfind('/');
    // A name without an extension gets the library extension, as on the platform.
    if (file.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos)
        file += ".dll";
    const std::string path = findLibrary(file);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Not under the lock: the library's attach notification may call back into this layer.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (const char* debug = getenv("VN_LOADER_DEBUG"); debug && *debug)
            fprintf(stderr, "LoadLibraryW: %s\n", dlerror());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* base = imageBaseOf(handle);
    if (!base) {
        dlclose(handle);
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    bool duplicate = false;
    {
        std::lock_guard lock(s_mutex);
        // operator[] adds an entry with refs at 0 for a new base, so refs above 0 means the
        // library was loaded here before. Two loads give refs 2 but one kept dlopen reference, and
        // the second free closes it.
        LoadedModule& m = s_modules[base];
        if (m.refs > 0) {
            duplicate = true;
        } else {
            m.dlHandle = handle;
            m.path = path;
        }
        ++m.refs;
    }
    if (duplicate)
        dlclose(handle);  // the table's handle keeps it loaded
    if (counted)
        VnAccountingAdd(VN_COUNT_LIBRARY, 1);
    return static_cast<HMODULE>(base);
}

BOOL freeModule(HMODULE module, bool counted)
{
    // The handle is carried out of the locked block and closed after it. If another thread loads
    // the library in between, its fresh entry has a dlopen reference of its own, so this close
    // does not unload it.
    void* toClose = nullptr;
    {
        std::lock_guard lock(s_mutex);
        auto it = s_modules.find(module);
        if (it == s_modules.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (--it->second.refs == 0) {
            toClose = it->second.dlHandle;
            s_modules.erase(it);
        }
    }
    if (counted)
        VnAccountingAdd(VN_COUNT_LIBRARY, -1);
    if (toClose)
        dlclose(toClose);
    return TRUE;
}

}  // namespace vnwin32

extern "C" {

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName)
{
    return vnwin32::loadModule(lpLibFileName, true);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    return vnwin32::freeModule(hLibModule, true);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    // A value in the integer range is an ordinal and no string pointer, so it must be turned away
    // before dlsym would read it.
    if (!lpProcName || IS_INTRESOURCE(lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* sym = ownSymbol(hModule, lpProcName);
    if (!sym) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    const std::string path = pathOfModule(hModule);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const std::u16string text = vnwin32::toPlatformPath(path);
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A 15-character path fits nSize 16 and returns 15. With nSize 10, 9 characters are copied,
    // index 9 gets the terminator and 10 is returned.
    if (text.size() + 1 > nSize) {
        std::memcpy(lpFilename, text.data(), (nSize - 1) * sizeof(WCHAR));
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, text.data(), text.size() * sizeof(WCHAR));
    lpFilename[text.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return DWORD(text.size());
}

// The handle comes without a reference: refs is untouched, so this call must not be paired with a
// FreeLibrary.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (!lpModuleName)
        return static_cast<HMODULE>(programBase());
    std::string wanted = vnwin32::toPosixPath(lpModuleName);
    const bool byPath = wanted.find('/') != std::string::npos;
    if (!byPath && wanted.find('.') == std::string::npos)
        wanted += ".dll";
    auto matches = [&](const std::string& path) {
        if (byPath)
            return strcasecmp(path.c_str(), absolute(wanted).c_str()) == 0;
        const size_t slash = path.rfind('/');
        const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        return strcasecmp(base.c_str(), wanted.c_str()) == 0;
    };
    {
        std::lock_guard lock(s_mutex);
        for (const auto& [base, m] : s_modules)
            if (matches(m.path))
                return static_cast<HMODULE>(base);
    }
    struct Search {
        decltype(matches)* match;
        void* found;
    } search{&matches, nullptr};
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            if (!info->dlpi_name || !info->dlpi_name[0])
                return 0;
            if (!(*s->match)(absolute(info->dlpi_name)))
                return 0;
            // An address in the first loaded segment is enough for dladdr to give the same base
            // that loadModule uses as its key. Returning 1 ends the walk.
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type == PT_LOAD) {
                    Dl_info di{};
                    if (dladdr(reinterpret_cast<void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr), &di))
                        s->found = di.dli_fbase;
                    return 1;
                }
            }
            return 0;
        },
        &search);
    if (!search.found)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return static_cast<HMODULE>(search.found);
}

DLL_DIRECTORY_COOKIE WINAPI AddDllDirectory(LPCWSTR NewDirectory)
{
    const std::string path = vnwin32::toPosixPath(NewDirectory);
    struct stat st {};
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(path.empty() || path[0] != '/' ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(s_mutex);
    // Adding one directory twice makes two entries with separate cookies. Counting starts at 1, so
    // a cookie differs from the null returned on failure.
    const uintptr_t cookie = s_nextCookie++;
    s_dllDirectories.push_back({cookie, absolute(path)});
    return reinterpret_cast<DLL_DIRECTORY_COOKIE>(cookie);
}

BOOL WINAPI RemoveDllDirectory(DLL_DIRECTORY_COOKIE Cookie)
{
    std::lock_guard lock(s_mutex);
    auto it = std::find_if(s_dllDirectories.begin(), s_dllDirectories.end(),
                           [&](const DllDirectory& d) { return d.cookie == reinterpret_cast<uintptr_t>(Cookie); });
    if (it == s_dllDirectories.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    s_dllDirectories.erase(it);
    return TRUE;
}

int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const VNRESDIR* dir = resourceDirectory(hInstance);
    const VNSTRINGENTRY* entry = nullptr;
    if (dir) {
        for (DWORD i = 0; i < dir->stringCount; ++i)
            if (dir->strings[i].id == uID && dir->strings[i].text) {
                entry = &dir->strings[i];
                break;
            }
    }
    if (!entry) {
        SetLastError(dir ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_DATA_NOT_FOUND);
        if (cchBufferMax > 0)
            lpBuffer[0] = 0;
        return 0;
    }
    const size_t len = vnwin32::wideLength(entry->text);
    if (cchBufferMax == 0) {
        // The platform hands out a read-only pointer to the resource text itself.
        *reinterpret_cast<LPCWSTR*>(lpBuffer) = entry->text;
        return int(len);
    }
    // With a 10-character text and cchBufferMax 5, n is 4: four characters, a terminator at index
    // 4, and 4 returned with no error set.
    const size_t n = std::min(len, size_t(cchBufferMax - 1));
    std::memcpy(lpBuffer, entry->text, n * sizeof(WCHAR));
    lpBuffer[n] = 0;
    return int(n);
}

// The handle is the address of the entry in the module's dialog table, so it is good only while
// the module stays loaded.
HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType)
{
    if (lpType != RT_DIALOG) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    const VNRESDIR* dir = resourceDirectory(hModule);
    if (!dir) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    if (IS_INTRESOURCE(lpName)) {
        const WORD id = LOWORD(reinterpret_cast<ULONG_PTR>(lpName));
        for (DWORD i = 0; i < dir->dialogCount; ++i)
            if (dir->dialogs[i].id == id)
                return reinterpret_cast<HRSRC>(const_cast<VNDLGTEMPLATE*>(&dir->dialogs[i]));
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

// Nothing is copied or allocated: the HRSRC, the HGLOBAL and the locked pointer are one address,
// so there is nothing to release.
HGLOBAL WINAPI LoadResource(HMODULE, HRSRC hResInfo)
{
    if (!hResInfo)
        SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<HGLOBAL>(hResInfo);
}

LPVOID WINAPI LockResource(HGLOBAL hResData)
{
    return hResData;
}

DWORD WINAPI SizeofResource(HMODULE, HRSRC hResInfo)
{
    return hResInfo ? DWORD(sizeof(VNDLGTEMPLATE)) : 0;
}

}  // extern "C"
