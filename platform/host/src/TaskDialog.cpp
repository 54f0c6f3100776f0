// KrTaskDialog: definitions by name from the host's task-dialog file, shown by the task-dialog
// library. The library is loaded on the first LoadFromFile, never before, so code that shows no
// task dialog runs without it.
#include <HostUi.h>
#include <vnuserhooks.h>

#include "HostState.h"
#include "KrApplicationFrame.h"

using vnhost::detail::state;

namespace {

// Handle and functions are set and cleared together: a non-null handle means that all four
// functions can be called.
struct Library {
    HMODULE handle = nullptr;
    KrTaskDialogLoadFn load = nullptr;
    KrTaskDialogDefaultButtonFn defaultButton = nullptr;
    KrTaskDialogShowFn show = nullptr;
    KrTaskDialogFreeFn free = nullptr;
};

Library s_library;

// The host's own library: kept until the host resets, and not counted among the libraries that
// the module itself holds.
bool EnsureLibrary()
{
    if (s_library.handle)
        return true;
    if (!state().taskDialogLibraryAvailable)
        return false;
    HMODULE h = LoadLibraryW(KR_TASKDIALOG_LIBRARY);
    if (!h)
        return false;
    // Filled in a local first, so a library that lacks one of the functions is released and
    // s_library stays empty; the next call tries again.
    Library lib;
    lib.handle = h;
    lib.load = vnhost::detail::ProcAddress<KrTaskDialogLoadFn>(h, "KrTaskDialogLoad");
    lib.defaultButton = vnhost::detail::ProcAddress<KrTaskDialogDefaultButtonFn>(h, "KrTaskDialogDefaultButton");
    lib.show = vnhost::detail::ProcAddress<KrTaskDialogShowFn>(h, "KrTaskDialogShow");
    lib.free = vnhost::detail::ProcAddress<KrTaskDialogFreeFn>(h, "KrTaskDialogFree");
    if (!lib.load || !lib.defaultButton || !lib.show || !lib.free) {
        FreeLibrary(h);
        return false;
    }
    // Cancels the count for this load; FreeTaskDialogLibrary adds it back before unloading, so the
    // total stays balanced.
    VnAccountingAdd(VN_COUNT_LIBRARY, -1);
    s_library = lib;
    return true;
}

// What m_definition points to. The data comes from the library and must go back through its free
// function; the name is kept for the record of shown dialogs.
struct LoadedDefinition {
    void* data = nullptr;
    std::u16string name;
};

const char16_t kTaskDialogsResource[] = u"/VnTaskDialogs;component/TaskDialogs.xaml";

}  // namespace

namespace vnhost::detail {

void FreeTaskDialogLibrary()
{
    if (!s_library.handle)
        return;
    VnAccountingAdd(VN_COUNT_LIBRARY, +1);
    FreeLibrary(s_library.handle);
    // Clearing the function pointers matters to dialogs that still exist: their destructor then
    // skips the library's free, and ShowDialog returns IDCANCEL.
    s_library = Library{};
}

bool TaskDialogLibraryIsLoaded()
{
    return s_library.handle != nullptr;
}

}  // namespace vnhost::detail

KrTaskDialog::KrTaskDialog() = default;

KrTaskDialog::~KrTaskDialog()
{
    auto* def = static_cast<LoadedDefinition*>(m_definition);
    if (def && s_library.free)
        s_library.free(def->data);
    delete def;
}

BOOL KrTaskDialog::LoadFromFile(LPCWSTR fileName, LPCWSTR definitionName, const LPCWSTR* keyValuePairs, int)
{
    if (!fileName || !definitionName)
        return FALSE;
    if (!EnsureLibrary())
        return FALSE;
    std::u16string path = fileName;
    // This resource name, in any letter case, stands for the host's configured definition file;
    // other names are used as paths unchanged.
    if (vnhost::detail::EqualsNoCase(path, kTaskDialogsResource))
        path = state().taskDialogFile;
    void* data = s_library.load(path.c_str(), definitionName, keyValuePairs);
    if (!data)
        return FALSE;
    // The old definition is released only after the new one has loaded, so a failed call leaves
    // the dialog showing what it had.
    auto* previous = static_cast<LoadedDefinition*>(m_definition);
    if (previous) {
        s_library.free(previous->data);
        delete previous;
    }
    m_definition = new LoadedDefinition{data, definitionName};
    return TRUE;
}

// Returns IDCANCEL, without recording anything, when no definition is loaded. Otherwise the
// outcome is recorded under the definition's name, whichever way it was obtained.
INT_PTR KrTaskDialog::ShowDialog(HWND)
{
    auto* def = static_cast<LoadedDefinition*>(m_definition);
    if (!def || !s_library.handle)
        return IDCANCEL;
    auto& s = state();
    int result;
    if (vnui::IsUnattended()) {
        // Queued answers are used up in order. With {2, 1} queued, the first dialog returns 2, the
        // second 1, and the third falls back to its default button.
        if (!s.taskDialogAnswers.empty()) {
            result = s.taskDialogAnswers.front();
            s.taskDialogAnswers.erase(s.taskDialogAnswers.begin());
        } else {
            result = s_library.defaultButton(def->data);
        }
    } else {
        result = s_library.show(def->data);
    }
    s.taskDialogs.push_back({def->name, result});
    return result;
}
