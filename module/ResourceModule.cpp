#include "ResourceModule.h"

#include "ModuleState.h"

namespace {

constexpr size_t kPathSize = 1024;
constexpr WCHAR kSuffix[] = u"Res.dll";
constexpr size_t kSuffixLength = sizeof(kSuffix) / sizeof(kSuffix[0]) - 1;
constexpr size_t kExtensionLength = 4;  // ".vrx"

}  // namespace

const WCHAR* ResourceModuleFileName(WCHAR* path, size_t pathSize)
{
    if (path == nullptr || pathSize == 0)
        return nullptr;
    size_t length = vn_wcsnlen(path, pathSize);
    if (length == pathSize || length < kExtensionLength)
        return nullptr;
    size_t stem = length - kExtensionLength;
    // The suffix and its terminator must fit where the extension was.
    if (stem + kSuffixLength + 1 > pathSize)
        return nullptr;
    for (size_t i = 0; i <= kSuffixLength; ++i)
        path[stem + i] = kSuffix[i];

    const WCHAR* name = vn_wcsrchr(path, u'\\');
    return name != nullptr ? name + 1 : path;
}

HMODULE LoadResourceModule()
{
    WCHAR path[kPathSize] = {};
    if (!ModuleFilePath(path, kPathSize))
        return nullptr;
    const WCHAR* name = ResourceModuleFileName(path, kPathSize);
    if (name == nullptr)
        return nullptr;
    // The bare name leaves the search to the platform's safe order (host folder, added folders).
    return LoadLibraryW(name);
}
