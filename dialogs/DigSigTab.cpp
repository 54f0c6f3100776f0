/*
 * Lets the user pick a digital ID, a time-stamp source and a comment for signing a drawing.
 * Initialisation fills the list and the combo box, lays the drawing's stored settings over those
 * defaults, then enables the controls to match the check box. Each list item's data points to a
 * heap record that sorting, preselection and the main dialog's OK read, and that is deleted when
 * the window is destroyed. Two flags, one for text and one for focus, decide whether the comment
 * box shows its hint and in which colour. Nothing is stored in the drawing here; the main dialog
 * reads the controls for that.
 */
#include "DigSigTab.h"

#include <vector>

#include <ComponentRef.h>
#include <ModuleState.h>
#include <ProfileStore.h>
#include <ResourceIds.h>
#include <SecurityClone.h>

#include "DialogSettings.h"
#include "DigitalIdListing.h"
#include "SecOptDlg.h"

// A header click flips the column's flag before sorting, so the first click sorts ascending and
// the next descending. The flags outlive the dialog: a reopened page carries on from the last
// direction.
bool s_sortAscending[3] = {false, false, false};

BEGIN_MESSAGE_MAP(CDigSigTab, CVnUiTabChildDialog)
    // The list must never be left without a selection.
    ON_NOTIFY(NM_KILLFOCUS, IDC_DIGITAL_ID_LIST, OnDigitalIdListKillFocus)
    ON_BN_CLICKED(IDC_ATTACH_SIGNATURE, UpdateControlStates)
    ON_NOTIFY(LVN_COLUMNCLICK, IDC_DIGITAL_ID_LIST, OnDigitalIdColumnClick)
    // The comment box's hint.
    ON_EN_KILLFOCUS(IDC_COMMENT_EDIT, OnCommentKillFocus)
    ON_EN_SETFOCUS(IDC_COMMENT_EDIT, OnCommentSetFocus)
    ON_CBN_SELCHANGE(IDC_TIMESERVER_COMBO, UpdateTimeServerStatus)
    ON_WM_CTLCOLOR()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CDigSigTab::CDigSigTab(CWnd* pParent, HINSTANCE hInstance) : CVnUiTabChildDialog(pParent, hInstance) {}

CDigSigTab::~CDigSigTab() = default;

void CDigSigTab::DoDataExchange(CDataExchange* pDX)
{
    CVnUiTabChildDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ATTACH_SIGNATURE, m_attachSignatureCheck);
    DDX_Control(pDX, IDC_STATIC_1011, m_static1011);
    DDX_Control(pDX, IDC_DIGITAL_ID_LIST, m_digitalIdList);
    DDX_Control(pDX, IDC_BUTTON_1000, m_button1000);
    DDX_Control(pDX, IDC_STATIC_1008, m_static1008);
    DDX_Control(pDX, IDC_TIMESERVER_COMBO, m_timeServerCombo);
    DDX_Control(pDX, IDC_TIMESERVER_STATUS, m_timeServerStatus);
    DDX_Control(pDX, IDC_STATIC_1010, m_static1010);
    DDX_Control(pDX, IDC_COMMENT_EDIT, m_commentEdit);
    DDX_Text(pDX, IDC_COMMENT_EDIT, m_commentText);
    DDV_MaxChars(pDX, m_commentText, 4096);
}

BOOL CDigSigTab::OnInitDialog()
{
    CKrUiBaseDialog::OnInitDialog();
    ApplyDialogSettings(*this, true);

    // The main dialog must set its pointer and the availability flag before it adds this page as a
    // tab, because both are read here.
    if (m_pMainDialog != nullptr && m_pMainDialog->m_digitalIdsAvailable) {
        // The list and the combo box come first: LoadSecuritySettings searches their entries for
        // the drawing's ID and time server.
        FillDigitalIdList();
        FillTimeServerCombo();
        if (!LoadSecuritySettings()) {
            m_commentEdit.SetWindowText(ModuleString(IDS_COMMENT_HINT));
            m_commentHasText = false;
        }
        // Comes last because it reads the check box just loaded and, when that is checked,
        // verifies the time server selected by then.
        UpdateControlStates();
    } else {
        CWnd* controls[] = {&m_attachSignatureCheck, &m_static1011, &m_digitalIdList,
                            &m_button1000,           &m_static1008, &m_timeServerCombo,
                            &m_timeServerStatus,     &m_static1010, &m_commentEdit};
        for (CWnd* control : controls)
            control->EnableWindow(FALSE);
    }
    return TRUE;
}

// The page has no help topic of its own and passes the request to the main dialog; without one
// nothing happens.
void CDigSigTab::ShowDialogHelp()
{
    if (CKrUiTabMainDialog* mainDialog = GetMainDialog())
        mainDialog->ShowDialogHelp();
}

void CDigSigTab::FillDigitalIdList()
{
    // While the dialog opens, the main dialog's listing has the store and its IDs already.
    CDigitalIdListing own;
    // When the main dialog's listing is already closed, a local one is created instead, and its
    // destructor releases the store on every return path.
    CDigitalIdListing& listing =
        m_pMainDialog && m_pMainDialog->m_digitalIdListing.IsCreated() ? m_pMainDialog->m_digitalIdListing : own;
    if (!listing.IsCreated() && !listing.Create())
        return;

    // The store's buffer is overwritten by its next call: copy at once.
    m_lastCertificate = ReadProfileText();

    if (!listing.Enumerate()) {
        listing.Close();
        return;
    }
    CDigitalIdEnumeration& ids = listing.Ids();

    RECT rect{};
    m_digitalIdList.GetWindowRect(&rect);
    const int width = rect.right - rect.left;
    m_digitalIdList.SetExtendedStyle(LVS_EX_FULLROWSELECT);
    // The shares add up to 99 percent of the list's outer width, which leaves a little room for
    // the border.
    m_digitalIdList.InsertColumn(0, ModuleString(IDS_COLUMN_SUBJECT), LVCFMT_LEFT, static_cast<int>(width * 0.25));
    m_digitalIdList.InsertColumn(1, ModuleString(IDS_COLUMN_ISSUER), LVCFMT_LEFT, static_cast<int>(width * 0.49));
    m_digitalIdList.InsertColumn(2, ModuleString(IDS_COLUMN_DATE), LVCFMT_LEFT, static_cast<int>(width * 0.25));

    // The records first, each made as its ID's strings are let go, then the items: the records and
    // their texts lie together, which a sort of a long list reads over and over.
    std::vector<DigitalIdEntry*> entries;
    entries.reserve(size_t(ids.Count()));
    for (int32_t k = 0; k < ids.Count(); ++k) {
        // Must run before ReleaseItem, since a first check passes the ID's strings to the store.
        // IDs that the main dialog already let go have a remembered verdict of unusable, so their
        // null strings are not used.
        if (listing.IsUsable(k)) {
            // Without a date object these stay 0, and month 0 is no valid date, so the column ends
            // up empty.
            int32_t year = 0, month = 0, day = 0;
            if (IDigitalIdDate* expiry = ids.Date(k)) {
                expiry->GetYear(&year);
                expiry->GetMonth(&month);
                expiry->GetDay(&day);
            }
            SYSTEMTIME date{};
            date.wYear = static_cast<WORD>(year & 0xFFFF);
            date.wMonth = static_cast<WORD>(month & 0xFFFF);
            date.wDay = static_cast<WORD>(day & 0xFFFF);
            WCHAR dateText[256];
            // An impossible date shows as an empty column.
            if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, dateText, 256) == 0)
                dateText[0] = 0;
            // The record's CString members take copies, which is why the ID's own strings can be
            // freed right below.
            entries.push_back(new DigitalIdEntry{ids.Subject(k), ids.Issuer(k), dateText, ids.SerialNumber(k)});
        }
        ids.ReleaseItem(k);
    }
    listing.Close();  // before the items are made: a long enumeration's arrays need not wait for them

    m_digitalIdList.SetItemCount(int(entries.size()));  // the list need not grow per item
    // The first row is selected unless the remembered certificate turns up in the list;
    // LoadSecuritySettings may still move the selection to the drawing's own ID.
    int initial = 0;
    int listed = 0;
    for (DigitalIdEntry* entry : entries) {
        int index = m_digitalIdList.InsertItem(listed, entry->subject);
        // No item took the record, so it is deleted here. The position does not advance, which
        // keeps the rows contiguous.
        if (index < 0) {
            delete entry;
            continue;
        }
        ++listed;
        m_digitalIdList.SetItemText(index, 1, entry->issuer);
        m_digitalIdList.SetItemText(index, 2, entry->dateText);
        // From here the item owns the record, and OnDestroy deletes it through this pointer.
        m_digitalIdList.SetItemData(index, reinterpret_cast<DWORD_PTR>(entry));
        if (!m_lastCertificate.IsEmpty() && m_lastCertificate == entry->serialNumber)
            initial = index;
    }

    m_digitalIdList.SetItemState(initial, LVIS_SELECTED, LVIS_SELECTED);
    m_digitalIdList.EnsureVisible(initial, FALSE);
}

// Copies the working drawing's signature settings into the controls. Returns false without
// touching them when there is no clone, and the caller then shows the comment hint itself.
bool CDigSigTab::LoadSecuritySettings()
{
    CSecurityClone clone = CSecurityClone::OfWorkingDatabase();
    if (!clone)
        return false;

    m_attachSignatureCheck.SetCheck((clone->flags & SECOPT_SIGN_DATA) ? BST_CHECKED : BST_UNCHECKED);

    const WCHAR* serial = clone->certSerialNumber ? clone->certSerialNumber : u"";
    const int items = m_digitalIdList.GetItemCount();
    // The first item with the drawing's serial number wins. With no match, the selection made by
    // FillDigitalIdList stays.
    for (int i = 0; i < items; ++i) {
        auto* entry = reinterpret_cast<DigitalIdEntry*>(m_digitalIdList.GetItemData(i));
        if (entry != nullptr && entry->serialNumber == serial) {
            // One selected item at a time: the drawing's ID takes the place of the remembered one.
            for (int s = m_digitalIdList.GetNextItem(-1, LVNI_SELECTED); s >= 0;
                 s = m_digitalIdList.GetNextItem(s, LVNI_SELECTED)) {
                m_digitalIdList.SetItemState(s, 0, LVIS_SELECTED);
            }
            m_digitalIdList.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
            m_digitalIdList.EnsureVisible(i, FALSE);
            break;
        }
    }

    // Without the flag the combo box keeps the "none" entry that FillTimeServerCombo selected.
    if (clone->flags & SECOPT_ADD_TIMESTAMP)
        SelectTimeServer(clone->timeServer);

    if (clone->comment != nullptr && clone->comment[0] != 0) {
        m_commentEdit.SetWindowText(clone->comment);
        m_commentHasText = true;
    } else {
        m_commentEdit.SetWindowText(ModuleString(IDS_COMMENT_HINT));
        m_commentHasText = false;
    }
    return true;
}

void CDigSigTab::UpdateControlStates()
{
    const BOOL checked = m_attachSignatureCheck.GetCheck() != BST_UNCHECKED;
    // The check box itself is left out, so that it can still be clicked to enable the others
    // again.
    CWnd* controls[] = {&m_static1011,      &m_digitalIdList,    &m_button1000, &m_static1008,
                        &m_timeServerCombo, &m_timeServerStatus, &m_static1010, &m_commentEdit};
    for (CWnd* control : controls)
        control->EnableWindow(checked);
    // Verification asks the store and can raise a message box, so it is skipped while no signature
    // is wanted.
    if (checked)
        UpdateTimeServerStatus();
}

void CDigSigTab::OnDigitalIdListKillFocus(NMHDR*, LRESULT* pResult)
{
    if (m_digitalIdList.GetFirstSelectedItemPosition() == nullptr) {
        MessageBox(ModuleString(IDS_NO_ID_SELECTED), ModuleString(IDS_NO_ID_SELECTED_CAPTION), MB_OK | MB_ICONWARNING);
        // Falls back to the first row and takes the focus back, so the user sees which ID is now
        // chosen.
        m_digitalIdList.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
        m_digitalIdList.SetFocus();
    }
    if (pResult)
        *pResult = 0;
}

int CALLBACK CDigSigTab::CompareDigitalIds(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort)
{
    const auto* a = reinterpret_cast<const DigitalIdEntry*>(lParam1);
    const auto* b = reinterpret_cast<const DigitalIdEntry*>(lParam2);
    // Undoes the packing of OnDigitalIdColumnClick: column 2 ascending arrives as 2 * 65536 + 1 =
    // 131073 and splits into 2 and 1.
    const int column = static_cast<int>((lParamSort >> 16) & 0xFFFF);
    const bool ascending = (lParamSort & 0xFFFF) != 0;
    if (a == nullptr || b == nullptr)
        return 0;
    const CString* left;
    const CString* right;
    switch (column) {
    case 0:
        left = &a->subject;
        right = &b->subject;
        break;
    case 1:
        left = &a->issuer;
        right = &b->issuer;
        break;
    case 2:
        left = &a->dateText;
        right = &b->dateText;
        break;
    default:
        return 0;
    }
    // The lengths are known: the strings need not be measured again for every pair.
    const int order =
        CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, *left, left->GetLength(), *right, right->GetLength());
    if (order == 0)  // the comparison failed: keep the pair as it is
        return 0;
    // CompareStringW answers 1, 2 or 3 for less, equal or greater; taking away CSTR_EQUAL (2)
    // gives the -1, 0 or 1 that the list's sort expects. Descending order only swaps the sign.
    const int result = order - CSTR_EQUAL;
    return ascending ? result : -result;
}

void CDigSigTab::OnDigitalIdColumnClick(NMHDR* pNMHDR, LRESULT* pResult)
{
    const int column = reinterpret_cast<NMLISTVIEW*>(pNMHDR)->iSubItem;
    bool ascending = false;
    if (column >= 0 && column < 3) {
        s_sortAscending[column] = !s_sortAscending[column];
        ascending = s_sortAscending[column];
    }
    m_digitalIdList.SortItems(CompareDigitalIds, static_cast<DWORD_PTR>(column) * 65536 + (ascending ? 1 : 0));
    if (pResult)
        *pResult = 0;
}

void CDigSigTab::OnCommentSetFocus()
{
    // While the text flag is false the box holds only the hint, which must go before the user
    // types.
    if (!m_commentHasText)
        m_commentEdit.SetWindowText(u"");
    m_commentHasFocus = true;
    // Repaints the box so that OnCtlColor picks the colour for the new focus state; the flag has
    // to be set first.
    m_commentEdit.Invalidate();
}

void CDigSigTab::OnCommentKillFocus()
{
    // Only a box that had no text needs a decision: still empty brings the hint back, anything
    // typed counts as the user's comment from now on.
    if (!m_commentHasText) {
        CString text;
        m_commentEdit.GetWindowText(text);
        if (text.IsEmpty())
            m_commentEdit.SetWindowText(ModuleString(IDS_COMMENT_HINT));
        else
            m_commentHasText = true;
    }
    m_commentHasFocus = false;
    m_commentEdit.Invalidate();
}

HBRUSH CDigSigTab::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    HBRUSH brush = CWnd::OnCtlColor(pDC, pWnd, nCtlColor);
    // The hint is coloured only while the box has neither focus nor text of its own. The null
    // check on the edit handle matters because two missing handles would compare equal.
    if (pWnd != nullptr && pDC != nullptr && pWnd->GetSafeHwnd() == m_commentEdit.GetSafeHwnd() &&
        m_commentEdit.GetSafeHwnd() != nullptr && !m_commentHasFocus && !m_commentHasText)
        pDC->SetTextColor(GetSysColor(COLOR_HIGHLIGHT));
    return brush;
}

void CDigSigTab::OnDestroy()
{
    // The list has no window if the page was never fully set up; then there are no records to
    // delete.
    const int items = m_digitalIdList.GetSafeHwnd() ? m_digitalIdList.GetItemCount() : 0;
    for (int i = 0; i < items; ++i) {
        delete reinterpret_cast<DigitalIdEntry*>(m_digitalIdList.GetItemData(i));
        // Clearing the pointer keeps a later read from reaching a deleted record; the sort and the
        // ID search both accept null.
        m_digitalIdList.SetItemData(i, 0);
    }
    // The base handler runs after the loop, while the list and its item data still exist.
    CVnUiTabChildDialog::OnDestroy();
}
