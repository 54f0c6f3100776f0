// The host's dialog framework: help and tips, per-dialog data, tabbed dialogs and their pages,
// registry access.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <HostUi.h>

#include "HostState.h"

using vnhost::detail::state;

namespace {

// Lists whose column widths a dialog keeps (GetColumnSizes), until the dialog closes.
std::map<const CKrUiBaseDialog*, std::vector<CListCtrl*>>& columnLists()
{
    // Keyed by the dialog's address, with raw list pointers as values. GetColumnSizes adds
    // entries, SaveColumnSizes reads them, and both DoModal and the base destructor erase them, so
    // that a later dialog at the same address does not inherit dangling lists.
    static std::map<const CKrUiBaseDialog*, std::vector<CListCtrl*>> lists;
    return lists;
}

// The tab controls of each main dialog, so that OK and Cancel reach every page.
std::map<const CKrUiTabMainDialog*, std::vector<CKrUiTab*>>& mainDialogTabs()
{
    // AddTab registers a control here, the control's destructor takes it out again, and the main
    // dialog's destructor drops the whole entry. The pointers are not owned.
    static std::map<const CKrUiTabMainDialog*, std::vector<CKrUiTab*>> tabs;
    return tabs;
}

// With a product key of "Software\X" and a dialog named "Opts" this gives
// "Software\X\Dialogs\Opts". Callers check for an empty name first, since that would address the
// parent of all dialogs' keys.
std::u16string DialogKey(const CString& dialogName)
{
    return state().userProductKey + u"\\Dialogs\\" + dialogName.str();
}

// A list with control id 1005 is stored as "ColumnWidths1005", so the lists of one dialog keep
// apart as long as their ids differ.
std::u16string ColumnValueName(const CListCtrl& list)
{
    return u"ColumnWidths" + vnhost::detail::FromUtf8(std::to_string(list.GetDlgCtrlID()));
}

// Reads a text value in two calls, first for its size and then for its data. `text` is written
// only on success. A value of another type also returns false, but leaves the status at
// ERROR_SUCCESS.
bool ReadText(HKEY key, const std::u16string& valueName, std::u16string& text, LSTATUS* status = nullptr)
{
    LSTATUS ignored = ERROR_SUCCESS;
    LSTATUS& st = status ? *status : ignored;
    DWORD type = 0, size = 0;
    if ((st = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size)) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    // The size is in bytes: "80,120" stored with its terminator is 14 bytes, hence 7 units, and
    // the buffer gets 8. The spare unit keeps the buffer non-empty even for a value of size zero.
    std::u16string buffer(size / sizeof(WCHAR) + 1, u'\0');
    if ((st = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                               &size)) != ERROR_SUCCESS)
        return false;
    // Stored data may or may not include a terminator, so the text is cut to the size actually
    // read and then at the first null.
    buffer.resize(size / sizeof(WCHAR));
    if (auto end = buffer.find(u'\0'); end != std::u16string::npos)
        buffer.resize(end);
    text = buffer;
    return true;
}

// Writes one value per registered list. Nothing is saved for a dialog that never called
// GetColumnSizes or has no name. It needs living list windows, so it runs before the dialog's
// window is torn down.
void SaveColumnSizes(const CKrUiBaseDialog* dialog)
{
    auto it = columnLists().find(dialog);
    auto* named = dynamic_cast<const CKrUiDialog*>(dialog);
    if (it == columnLists().end() || !named || named->GetDialogName().IsEmpty())
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, DialogKey(named->GetDialogName()).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    for (CListCtrl* list : it->second) {
        // A list whose window is gone has no widths to ask for; skipping it leaves the value
        // stored earlier as it was.
        if (!list->m_hWnd || !IsWindow(list->m_hWnd))
            continue;
        std::string widths;
        for (int i = 0; i < list->GetColumnCount(); ++i) {
            if (i)
                widths += ',';
            widths += std::to_string(list->GetColumnWidth(i));
        }
        std::u16string text = vnhost::detail::FromUtf8(widths);
        // The registry wants the byte count with the terminator: "80,120" is 6 units, so (6 + 1) *
        // 2 = 14 bytes.
        RegSetValueExW(key, ColumnValueName(*list).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    }
    RegCloseKey(key);
}

// The tips file's lines, read again only when the file changed (every dialog that shows tips asks).
const std::vector<std::u16string>& TipsLines(const std::string& file)
{
    struct Cache {
        std::string file;
        bool present = false;
        struct stat st {};
        std::vector<std::u16string> lines;
    };
    // One file is remembered at a time. The reference handed out points into this cache, so it
    // holds only until a call that reloads.
    static Cache cache;
    struct stat st {};
    const bool present = stat(file.c_str(), &st) == 0;
    // Inode and device catch a file that was replaced, size and nanosecond time one that was
    // edited. A missing file is cached too: absent before and absent now counts as unchanged, with
    // no lines.
    const bool same =
        present == cache.present &&
        (!present || (st.st_ino == cache.st.st_ino && st.st_dev == cache.st.st_dev && st.st_size == cache.st.st_size &&
                      st.st_mtim.tv_sec == cache.st.st_mtim.tv_sec && st.st_mtim.tv_nsec == cache.st.st_mtim.tv_nsec));
    if (same && file == cache.file)
        return cache.lines;
    // The stamp is taken before the reading and the lines start empty, so a file that cannot be
    // opened yields no tips instead of the previous ones.
    cache = Cache{file, present, st, {}};
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        cache.lines.push_back(vnhost::detail::FromUtf8(line));
    }
    return cache.lines;
}

// The host's tips file: lines "<prefix>/<control id>=<text>".
std::vector<std::pair<int, std::u16string>> TipsFor(const CString& prefix)
{
    std::vector<std::pair<int, std::u16string>> tips;
    if (prefix.IsEmpty())
        return tips;
    // The slash belongs to the comparison: prefix "Opt" must not pick up lines of
    // "Options/12=...".
    const std::u16string lead = prefix.str() + u"/";
    for (const std::u16string& l :
         TipsLines(vnhost::detail::ToUtf8(vnhost::detail::HostFolder() + u"/DialogToolTips.txt"))) {
        if (l.compare(0, lead.size(), lead) != 0)
            continue;
        // The search starts behind the prefix and stops at the first equals sign, so the text may
        // hold more of them: "Sec/12=a=b" gives id 12 and the text "a=b".
        auto eq = l.find(u'=', lead.size());
        if (eq == std::u16string::npos)
            continue;
        std::string id = vnhost::detail::ToUtf8(l.substr(lead.size(), eq - lead.size()));
        char* end = nullptr;
        long n = std::strtol(id.c_str(), &end, 10);
        // The id has to be a number to its end; "12x" or an empty id drops the line.
        if (id.empty() || *end)
            continue;
        tips.emplace_back(static_cast<int>(n), l.substr(eq + 1));
    }
    return tips;
}

}  // namespace

// CKrUiBaseDialog

CKrUiBaseDialog::CKrUiBaseDialog(UINT nIDTemplate, CWnd* pParent, HINSTANCE hInstance) : CDialog(nIDTemplate, pParent)
{
    m_hResourceInstance = hInstance;
}

CKrUiBaseDialog::~CKrUiBaseDialog()
{
    // Also covers dialogs that are created without DoModal, such as tab pages.
    columnLists().erase(this);
}

INT_PTR CKrUiBaseDialog::DoModal()
{
    INT_PTR result = CDialog::DoModal();
    // Registrations last for one run; if the same object is shown again, its lists register anew
    // through GetColumnSizes.
    columnLists().erase(this);
    return result;
}

BOOL CKrUiBaseDialog::OnInitDialog()
{
    return CDialog::OnInitDialog();
}

void CKrUiBaseDialog::SetContextHelpPrefix(LPCWSTR prefix)
{
    m_helpPrefix = prefix;
}
void CKrUiBaseDialog::SetContextHelpFileName(LPCWSTR fileName)
{
    m_helpFile = fileName;
}

// The mode is recorded in any case, but only mode 2 with an existing window sets tooltips. They
// are looked up by the help prefix at this moment, so SetContextHelpPrefix has to come first. Tips
// for ids without a control are passed over.
void CKrUiBaseDialog::SetUseTips(int mode)
{
    m_useTips = mode;
    if (mode != 2 || !m_hWnd)
        return;
    for (const auto& [id, text] : TipsFor(m_helpPrefix))
        if (CWnd* control = GetDlgItem(id))
            VnSetWindowToolTip(control->m_hWnd, text.c_str());
}

void CKrUiBaseDialog::ExchangeData() {}

void CKrUiBaseDialog::ShowDialogHelp()
{
    vnedHelp(nullptr, m_helpPrefix, 0);
}

void CKrUiBaseDialog::OnHelpCommand()
{
    ShowDialogHelp();
}

// Column widths are kept while the lists still exist.
void CKrUiBaseDialog::OnDestroy()
{
    SaveColumnSizes(this);
    CDialog::OnDestroy();
}

// A derived class that handles WM_DESTROY itself has to call this class's OnDestroy, or the column
// widths are not saved there.
BEGIN_MESSAGE_MAP(CKrUiBaseDialog, CDialog)
    ON_COMMAND(ID_HELP, OnHelpCommand)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

// CKrUiDialog

CKrUiDialog::CKrUiDialog(UINT nIDTemplate, CWnd* pParent, HINSTANCE hInstance)
    : CKrUiBaseDialog(nIDTemplate, pParent, hInstance)
{
}
CKrUiDialog::~CKrUiDialog() = default;

void CKrUiDialog::SetDialogName(LPCWSTR name)
{
    m_dialogName = name;
}
void CKrUiDialog::SetDialogHelpTag(LPCWSTR tag)
{
    m_helpTag = tag;
}

// `value` is touched only on success, so a caller can preset its default and ignore the result.
BOOL CKrUiDialog::GetDialogData(LPCWSTR valueName, DWORD& value)
{
    if (!valueName || m_dialogName.IsEmpty())
        return FALSE;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, DialogKey(m_dialogName).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return FALSE;
    DWORD type = 0, data = 0, size = sizeof data;
    LSTATUS status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    // The size is checked along with the type, so that a malformed entry is not taken for a
    // number.
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data)
        return FALSE;
    value = data;
    return TRUE;
}

// Creates the dialog's key if it is missing, so the first save needs no preparation. A dialog
// without a name stores nothing.
BOOL CKrUiDialog::SetDialogData(LPCWSTR valueName, DWORD value)
{
    if (!valueName || m_dialogName.IsEmpty())
        return FALSE;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, DialogKey(m_dialogName).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return FALSE;
    LSTATUS status = RegSetValueExW(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// Restores the stored widths and registers the list, so that its widths are saved on closing. Call
// it after the columns are inserted, because widths are applied only to columns that exist.
void CKrUiDialog::GetColumnSizes(CListCtrl& list)
{
    if (m_dialogName.IsEmpty() || !list.m_hWnd)
        return;
    auto& lists = columnLists()[this];
    // Calling twice for one list must not register it twice. Registration comes before the
    // registry is read, so a first run with nothing stored still saves at the end.
    if (std::find(lists.begin(), lists.end(), &list) == lists.end())
        lists.push_back(&list);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, DialogKey(m_dialogName).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    std::u16string text;
    bool found = ReadText(key, ColumnValueName(list), text);
    RegCloseKey(key);
    if (!found)
        return;
    std::string widths = vnhost::detail::ToUtf8(text);
    int column = 0;
    // Each round takes one item: "80,,120" sets column 0 to 80, leaves column 1 alone because an
    // empty item reads as 0, and sets column 2 to 120. Surplus widths are ignored, and columns
    // without one keep theirs.
    for (size_t start = 0; start <= widths.size() && column < list.GetColumnCount(); ++column) {
        size_t comma = widths.find(',', start);
        std::string item = widths.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int width = std::atoi(item.c_str());
        if (width > 0)
            list.SetColumnWidth(column, width);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

// Pages

CKrUiTabChildDialog::CKrUiTabChildDialog(CWnd* pParent, HINSTANCE hInstance) : CKrUiDialog(0, pParent, hInstance) {}
CKrUiTabChildDialog::~CKrUiTabChildDialog() = default;
CKrUiTabMainDialog* CKrUiTabChildDialog::GetMainDialog() const
{
    return m_mainDialog;
}
void CKrUiTabChildDialog::OnMainDialogOK() {}
void CKrUiTabChildDialog::OnMainDialogApply() {}
void CKrUiTabChildDialog::OnMainDialogCancel() {}
void CKrUiTabChildDialog::OnMainDialogHelp() {}
void CKrUiTabChildDialog::OnTabActivation(BOOL) {}
BOOL CKrUiTabChildDialog::OnTabChanging()
{
    return TRUE;
}

// A page is a dialog inside the tab control, so the inherited OK would end the page alone. It is
// passed to the main dialog instead, as is Cancel below; without a main dialog nothing happens.
void CKrUiTabChildDialog::OnOK()
{
    if (m_mainDialog)
        m_mainDialog->OnOK();
}

void CKrUiTabChildDialog::OnCancel()
{
    if (m_mainDialog)
        m_mainDialog->OnCancel();
}

CVnUiTabChildDialog::CVnUiTabChildDialog(CWnd* pParent, HINSTANCE hInstance) : CKrUiTabChildDialog(pParent, hInstance)
{
}
CVnUiTabChildDialog::~CVnUiTabChildDialog() = default;

// The tab control

struct CKrUiTab::Impl {
    // Not owned; the index of a page is its tab position.
    std::vector<CKrUiTabChildDialog*> pages;
    CKrUiTabMainDialog* main = nullptr;
    // The page ShowPage last put on show, -1 before the first. It is kept apart from the control's
    // selection, which has already moved when TCN_SELCHANGE arrives.
    int shown = -1;
};

CKrUiTab::CKrUiTab() : m_impl(new Impl) {}

CKrUiTab::~CKrUiTab()
{
    // Looked up with find, not operator[], so that a main dialog already gone does not get a new
    // entry; its pointer serves only as a key here.
    if (m_impl->main) {
        auto it = mainDialogTabs().find(m_impl->main);
        if (it != mainDialogTabs().end())
            std::erase(it->second, this);
    }
    delete m_impl;
}

// Inserts the tab, creates the page's window inside the control and undoes the insertion if that
// fails. The control must already have its window; the caller keeps ownership of the page.
BOOL CKrUiTab::AddTab(int position, LPCWSTR caption, UINT nIDTemplate, CKrUiTabChildDialog* page)
{
    if (!page || !m_hWnd)
        return FALSE;
    auto& pages = m_impl->pages;
    // With two pages, 99 becomes 2 (append) and -1 becomes 0.
    position = std::clamp(position, 0, static_cast<int>(pages.size()));
    if (InsertItem(position, caption ? caption : u"") < 0)
        return FALSE;

    // Under a parent of another kind `main` is null, and the page's OK and Cancel then do nothing.
    // A control registers once, with its first tab.
    auto* main = dynamic_cast<CKrUiTabMainDialog*>(GetParent());
    if (main && !m_impl->main) {
        m_impl->main = main;
        mainDialogTabs()[main].push_back(this);
    }
    // Set before Create, so that the page can reach its main dialog while it initialises.
    page->SetMainDialog(main);
    pages.insert(pages.begin() + position, page);
    // Keeps the index on the same page: with page 1 on show, an insertion at 0 makes it page 2.
    // The failure path below takes this back.
    if (m_impl->shown >= position)
        ++m_impl->shown;
    if (!page->Create(nIDTemplate, this)) {
        pages.erase(pages.begin() + position);
        if (m_impl->shown > position)
            --m_impl->shown;
        DeleteItem(position);
        return FALSE;
    }
    RECT area;
    GetClientRect(&area);
    AdjustRect(FALSE, &area);
    page->MoveWindow(&area);

    // Setting the selection from code sends no change notification, so ShowPage has to be called
    // by hand afterwards.
    if (GetCurSel() < 0)
        SetCurSel(0);
    int active = GetCurSel();
    // A page whose template makes it visible would otherwise cover the active one.
    for (int i = 0; i < static_cast<int>(pages.size()); ++i)
        if (i != active && pages[i]->m_hWnd)
            pages[i]->ShowWindow(SW_HIDE);
    ShowPage(active);
    return TRUE;
}

BOOL CKrUiTab::SetActiveTab(int position)
{
    // Switching from code does not ask the current page through OnTabChanging; only the user's
    // switch can be refused.
    if (position < 0 || position >= static_cast<int>(m_impl->pages.size()))
        return FALSE;
    SetCurSel(position);
    ShowPage(position);
    return TRUE;
}

int CKrUiTab::GetActiveTab() const
{
    return GetCurSel();
}

CKrUiTabChildDialog* CKrUiTab::GetPage(int position) const
{
    if (position < 0 || position >= static_cast<int>(m_impl->pages.size()))
        return nullptr;
    return m_impl->pages[position];
}

int CKrUiTab::GetPageCount() const
{
    return static_cast<int>(m_impl->pages.size());
}

// The user's switch: the page on show may refuse to be left (the parent then hears nothing);
// the new page is on show before the parent hears of the change.
BOOL CKrUiTab::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    const UINT code = message == WM_NOTIFY && lParam ? reinterpret_cast<NMHDR*>(lParam)->code : 0;
    if (code == TCN_SELCHANGING) {
        // With nothing on show yet this is null, and the switch is allowed.
        CKrUiTabChildDialog* current = GetPage(m_impl->shown);
        if (current && !current->OnTabChanging()) {
            // TRUE in the result tells the control to stay on its tab, and returning TRUE ends the
            // handling here.
            if (pResult)
                *pResult = TRUE;
            return TRUE;
        }
        return FALSE;
    }
    if (code == TCN_SELCHANGE) {
        ShowPage(GetCurSel());
        return FALSE;
    }
    return CTabCtrl::OnChildNotify(message, wParam, lParam, pResult);
}

// The old page is hidden and told first, then the new one is shown. Positions out of range, such
// as -1 for no selection, change nothing.
void CKrUiTab::ShowPage(int position)
{
    auto& pages = m_impl->pages;
    if (position < 0 || position >= static_cast<int>(pages.size()))
        return;
    int previous = m_impl->shown;
    if (previous >= 0 && previous < static_cast<int>(pages.size()) && previous != position && pages[previous]->m_hWnd) {
        pages[previous]->ShowWindow(SW_HIDE);
        pages[previous]->OnTabActivation(FALSE);
    }
    if (pages[position]->m_hWnd)
        pages[position]->ShowWindow(SW_SHOW);
    // Updated before the page is told, so that a handler calling back in finds the new state.
    // Showing the same page again sends no second activation.
    m_impl->shown = position;
    if (previous != position)
        pages[position]->OnTabActivation(TRUE);
}

CVnUiTab::CVnUiTab() = default;
CVnUiTab::~CVnUiTab() = default;

// Main dialogs

CKrUiTabMainDialog::CKrUiTabMainDialog(UINT nIDTemplate, CWnd* pParent, HINSTANCE hInstance)
    : CKrUiDialog(nIDTemplate, pParent, hInstance)
{
}

CKrUiTabMainDialog::~CKrUiTabMainDialog()
{
    mainDialogTabs().erase(this);
}

// Closes, without exchanging or validating data again: the derived OK has already done with the
// pages (and may have handed their settings on), so a refusal here would leave them half applied.
void CKrUiTabMainDialog::OnOK()
{
    // The pages are collected first, so that a handler which adds or removes tabs does not disturb
    // the loop.
    std::vector<CKrUiTabChildDialog*> pages;
    if (auto it = mainDialogTabs().find(this); it != mainDialogTabs().end())
        for (CKrUiTab* tab : it->second)
            for (int i = 0; i < tab->GetPageCount(); ++i)
                pages.push_back(tab->GetPage(i));
    for (CKrUiTabChildDialog* page : pages)
        page->OnMainDialogOK();
    // Saved before EndDialog, while the list windows still exist.
    SaveColumnSizes(this);
    EndDialog(IDOK);
}

// Tells each page of the cancellation, then closes. Column widths are kept on Cancel too, as they
// are layout and not settings.
void CKrUiTabMainDialog::OnCancel()
{
    if (auto it = mainDialogTabs().find(this); it != mainDialogTabs().end())
        for (CKrUiTab* tab : it->second)
            for (int i = 0; i < tab->GetPageCount(); ++i)
                tab->GetPage(i)->OnMainDialogCancel();
    SaveColumnSizes(this);
    EndDialog(IDCANCEL);
}

CVnUiTabMainDialog::CVnUiTabMainDialog(UINT nIDTemplate, CWnd* pParent, HINSTANCE hInstance)
    : CKrUiTabMainDialog(nIDTemplate, pParent, hInstance)
{
}
CVnUiTabMainDialog::~CVnUiTabMainDialog() = default;

CVnUiDialog::CVnUiDialog(UINT nIDTemplate, CWnd* pParent, HINSTANCE hInstance)
    : CKrUiDialog(nIDTemplate, pParent, hInstance)
{
}
CVnUiDialog::~CVnUiDialog() = default;

// Registry access

CKrUiRegistryAccess::CKrUiRegistryAccess(HKEY root, LPCWSTR keyPath, REGSAM access)
{
    // A null path is passed as an empty one, which names the root key itself.
    m_status = RegOpenKeyExW(root, keyPath ? keyPath : u"", 0, access, &m_key);
    if (m_status != ERROR_SUCCESS)
        m_key = nullptr;
}

// The status of the opening or of the latest read that reached the registry. Success does not
// prove that a value was delivered: one of the wrong type leaves it at ERROR_SUCCESS.
LSTATUS CKrUiRegistryAccess::GetLastStatus() const
{
    return m_status;
}

CKrUiRegistryAccess::~CKrUiRegistryAccess()
{
    if (m_key)
        RegCloseKey(m_key);
}

BOOL CKrUiRegistryAccess::IsOpen() const
{
    return m_key != nullptr;
}

// A null name reads the key's default value. Failure and an empty text both return an empty
// string; GetLastStatus tells a missing value from an empty one.
CString CKrUiRegistryAccess::GetString(LPCWSTR valueName) const
{
    std::u16string text;
    if (!m_key || !ReadText(m_key, valueName ? valueName : u"", text, &m_status))
        return CString();
    return CString(text.c_str(), static_cast<int>(text.size()));
}

// `value` stays as it was on failure, so it may carry the caller's default.
BOOL CKrUiRegistryAccess::GetDWord(LPCWSTR valueName, DWORD& value) const
{
    if (!m_key)
        return FALSE;
    DWORD type = 0, data = 0, size = sizeof data;
    m_status = RegQueryValueExW(m_key, valueName ? valueName : u"", nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    if (m_status != ERROR_SUCCESS || type != REG_DWORD)
        return FALSE;
    value = data;
    return TRUE;
}
