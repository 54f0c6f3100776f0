// The combo box and the list box.
#include <algorithm>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>

#include "controls.h"

namespace vncl {

Wnd* MakeComboBox(Wnd* dialog, const VNDLGITEM& item)
{
    auto* combo = new QComboBox(dialog->widget);
    // The low two bits hold the combo's type as a number, not as flags; types other than
    // CBS_DROPDOWNLIST get an edit field.
    combo->setEditable((item.style & 0x3) != CBS_DROPDOWNLIST);
    // Qt would otherwise add typed text to the list when Enter is pressed.
    combo->setInsertPolicy(QComboBox::NoInsert);
    // An editable combo's inner edit field takes the keyboard focus, so it needs the watcher as
    // well. A drop-down list has no such field.
    if (combo->lineEdit())
        combo->lineEdit()->installEventFilter(Watcher());
    Wnd* w = NewControl(Kind::Combo, combo, dialog, item);
    HWND h = ToHwnd(w);
    // activated is the user's choice; currentIndexChanged fires for the program too.
    QObject::connect(combo, &QComboBox::activated, combo, [h]() {
        Wnd* r = FromHwnd(h);
        if (r && !r->programmatic)
            SendCommandNotify(r, CBN_SELCHANGE);
    });
    return w;
}

Wnd* MakeListBox(Wnd* dialog, const VNDLGITEM& item)
{
    auto* lb = new QListWidget(dialog->widget);
    lb->setSelectionMode(QAbstractItemView::SingleSelection);
    Wnd* w = NewControl(Kind::ListBox, lb, dialog, item);
    HWND h = ToHwnd(w);
    // As on the platform, a list box tells its parent only when it has LBS_NOTIFY.
    QObject::connect(lb, &QListWidget::itemSelectionChanged, lb, [h]() {
        // itemSelectionChanged also fires when the program changes the selection, so the
        // programmatic mark is what keeps those changes silent.
        Wnd* r = FromHwnd(h);
        if (r && !r->programmatic && (r->style & LBS_NOTIFY))
            SendCommandNotify(r, LBN_SELCHANGE);
    });
    return w;
}

}  // namespace vncl

using namespace vncl;

namespace {

// Insertion point of a sorted list: after every item that does not sort after the text.
int SortedPosition(const QStringList& items, const QString& text)
{
    // Counts on items being in this order already. Adding "b" to A, B, C gives 2, just after the
    // equal B, so equal texts keep the order in which they were added.
    auto it = std::upper_bound(items.begin(), items.end(), text, [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return static_cast<int>(it - items.begin());
}

QStringList ComboTexts(QComboBox* combo)
{
    QStringList list;
    for (int i = 0; i < combo->count(); ++i)
        list << combo->itemText(i);
    return list;
}

QStringList ListTexts(QListWidget* lb)
{
    QStringList list;
    for (int i = 0; i < lb->count(); ++i)
        list << lb->item(i)->text();
    return list;
}

// First item at or after nStartAfter + 1 (wrapping) whose text begins with the text, ignoring case.
int FindPrefix(const QStringList& items, int nStartAfter, const QString& text)
{
    int n = static_cast<int>(items.size());
    if (n == 0)
        return -1;
    // The search begins after the given item and comes to that item last: with 4 items and
    // nStartAfter 2 it visits 3, 0, 1, 2. A negative or too large value starts at 0.
    int start = (nStartAfter < 0 || nStartAfter >= n) ? 0 : nStartAfter + 1;
    for (int k = 0; k < n; ++k) {
        // The remainder also covers a start after the last item: nStartAfter 3 of 4 gives start 4,
        // which becomes 0.
        int i = (start + k) % n;
        if (items[i].startsWith(text, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

// The cast is unchecked, so w must be a combo record; the methods below get theirs from Rec with
// that kind.
QComboBox* Combo(Wnd* w)
{
    return static_cast<QComboBox*>(w->widget.data());
}
QListWidget* List(Wnd* w)
{
    return static_cast<QListWidget*>(w->widget.data());
}
// Returns the length without the terminator, and with a null buffer does only that. The buffer's
// size is not known here, so the caller must provide length + 1 units: "Ann" writes 4 and returns
// 3.
int CopyOut(const QString& text, LPWSTR buffer)
{
    if (buffer) {
        std::u16string s = FromQ(text);
        std::copy(s.begin(), s.end(), buffer);
        buffer[s.size()] = 0;
    }
    return static_cast<int>(text.size());
}

}  // namespace

// ---- CComboBox ----

int CComboBox::AddString(LPCWSTR lpszString)
{
    Wnd* w = Rec(this, Kind::Combo);
    if (!w)
        return CB_ERR;
    QComboBox* combo = Combo(w);
    QString text = ToQ(lpszString);
    // Only a combo with CBS_SORT looks for a place; otherwise the text goes to the end.
    int index = (w->style & CBS_SORT) ? SortedPosition(ComboTexts(combo), text) : combo->count();
    Guard guard(w);
    // Read before the insertion, since Qt may move the selection during it. The same item stays
    // selected afterwards: with 2 selected, inserting at 1 makes it 3, inserting at 5 leaves it 2,
    // and no selection stays none.
    int current = combo->currentIndex();
    combo->insertItem(index, text);
    // The platform does not select the first item by itself.
    combo->setCurrentIndex(current < 0 ? -1 : (current >= index ? current + 1 : current));
    return index;
}

// A negative index appends, as does one equal to the count; a larger one fails. The place is taken
// as given even with CBS_SORT, so mixing this with AddString can break the order SortedPosition
// relies on.
int CComboBox::InsertString(int nIndex, LPCWSTR lpszString)
{
    Wnd* w = Rec(this, Kind::Combo);
    if (!w)
        return CB_ERR;
    QComboBox* combo = Combo(w);
    if (nIndex < 0)
        nIndex = combo->count();
    if (nIndex > combo->count())
        return CB_ERR;
    Guard guard(w);
    // Keeps the same item selected, as in AddString.
    int current = combo->currentIndex();
    combo->insertItem(nIndex, ToQ(lpszString));
    combo->setCurrentIndex(current < 0 ? -1 : (current >= nIndex ? current + 1 : current));
    return nIndex;
}

// Returns the number of items left. An index such as UINT -1 turns negative in the cast and is
// refused.
int CComboBox::DeleteString(UINT nIndex)
{
    Wnd* w = Rec(this, Kind::Combo);
    if (!w || static_cast<int>(nIndex) < 0 || static_cast<int>(nIndex) >= Combo(w)->count())
        return CB_ERR;
    QComboBox* combo = Combo(w);
    Guard guard(w);
    // Needed to work out the selection after the removal: with 3 selected, deleting 1 gives 2,
    // deleting 3 leaves nothing selected and deleting 5 keeps 3.
    int current = combo->currentIndex();
    combo->removeItem(static_cast<int>(nIndex));
    int idx = static_cast<int>(nIndex);
    combo->setCurrentIndex(current == idx ? -1 : (current > idx ? current - 1 : current));
    return combo->count();
}

void CComboBox::ResetContent()
{
    Wnd* w = Rec(this, Kind::Combo);
    if (!w)
        return;
    Guard guard(w);
    Combo(w)->clear();
}

int CComboBox::GetCount() const
{
    Wnd* w = Rec(this, Kind::Combo);
    return w ? Combo(w)->count() : CB_ERR;
}

int CComboBox::GetCurSel() const
{
    Wnd* w = Rec(this, Kind::Combo);
    // Qt's -1 for no selection has the same value as CB_ERR, so callers cannot tell an empty
    // selection from a missing control.
    return w ? Combo(w)->currentIndex() : CB_ERR;
}

// An index out of range, -1 included, clears the selection and returns CB_ERR, so that result can
// still mean a change. CListBox::SetCurSel differs: there only -1 clears.
int CComboBox::SetCurSel(int nSelect)
{
    Wnd* w = Rec(this, Kind::Combo);
    if (!w)
        return CB_ERR;
    QComboBox* combo = Combo(w);
    Guard guard(w);
    if (nSelect < 0 || nSelect >= combo->count()) {
        combo->setCurrentIndex(-1);
        return CB_ERR;
    }
    combo->setCurrentIndex(nSelect);
    return nSelect;
}

// Matches the start of the text without regard to case and wraps round, so an item before
// nStartAfter can be found too.
int CComboBox::FindString(int nStartAfter, LPCWSTR lpszString) const
{
    Wnd* w = Rec(this, Kind::Combo);
    if (!w)
        return CB_ERR;
    int i = FindPrefix(ComboTexts(Combo(w)), nStartAfter, ToQ(lpszString));
    return i < 0 ? CB_ERR : i;
}

// Selects only when something matches; a failed search leaves the selection as it was. The parent
// gets no CBN_SELCHANGE, because setCurrentIndex does not emit activated.
int CComboBox::SelectString(int nStartAfter, LPCWSTR lpszString)
{
    int i = FindString(nStartAfter, lpszString);
    if (i < 0)
        return CB_ERR;
    SetCurSel(i);
    return i;
}

// Passing a null buffer returns just the length, for sizing one.
int CComboBox::GetLBText(int nIndex, LPWSTR lpszText) const
{
    Wnd* w = Rec(this, Kind::Combo);
    if (!w || nIndex < 0 || nIndex >= Combo(w)->count())
        return CB_ERR;
    return CopyOut(Combo(w)->itemText(nIndex), lpszText);
}

void CComboBox::GetLBText(int nIndex, CString& rString) const
{
    Wnd* w = Rec(this, Kind::Combo);
    // Emptied before the checks, so a bad index leaves an empty string and not the caller's old
    // text.
    rString.Empty();
    if (!w || nIndex < 0 || nIndex >= Combo(w)->count())
        return;
    std::u16string s = FromQ(Combo(w)->itemText(nIndex));
    rString = CString(s.data(), static_cast<int>(s.size()));
}

// Counts UTF-16 units without the terminator; allocate one more for GetLBText.
int CComboBox::GetLBTextLen(int nIndex) const
{
    Wnd* w = Rec(this, Kind::Combo);
    if (!w || nIndex < 0 || nIndex >= Combo(w)->count())
        return CB_ERR;
    return static_cast<int>(Combo(w)->itemText(nIndex).size());
}

// An item that was never given data reads as 0. Failure is CB_ERR widened to all bits set, which
// looks the same as that value stored on purpose.
DWORD_PTR CComboBox::GetItemData(int nIndex) const
{
    Wnd* w = Rec(this, Kind::Combo);
    if (!w || nIndex < 0 || nIndex >= Combo(w)->count())
        return static_cast<DWORD_PTR>(CB_ERR);
    return static_cast<DWORD_PTR>(Combo(w)->itemData(nIndex, Qt::UserRole).toULongLong());
}

int CComboBox::SetItemData(int nIndex, DWORD_PTR dwItemData)
{
    Wnd* w = Rec(this, Kind::Combo);
    if (!w || nIndex < 0 || nIndex >= Combo(w)->count())
        return CB_ERR;
    // Stored as a 64-bit number, wide enough for a pointer, under the role that GetItemData reads.
    Combo(w)->setItemData(nIndex, QVariant::fromValue<qulonglong>(dwItemData), Qt::UserRole);
    return CB_OKAY;
}

// Failure comes back as a pointer with all bits set, not as null, so test for that before using
// it.
void* CComboBox::GetItemDataPtr(int nIndex) const
{
    return reinterpret_cast<void*>(GetItemData(nIndex));
}
// Keeps only the address: deleting the item or resetting the combo does not free what it points
// to.
int CComboBox::SetItemDataPtr(int nIndex, void* pData)
{
    return SetItemData(nIndex, reinterpret_cast<DWORD_PTR>(pData));
}

// ---- CListBox ----

int CListBox::AddString(LPCWSTR lpszItem)
{
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w)
        return LB_ERR;
    QListWidget* lb = List(w);
    QString text = ToQ(lpszItem);
    // Sorted by the same rule as the combo, with LBS_SORT as the switch.
    int index = (w->style & LBS_SORT) ? SortedPosition(ListTexts(lb), text) : lb->count();
    Guard guard(w);
    lb->insertItem(index, text);
    return index;
}

// Negative and equal to the count both append, and LBS_SORT is not consulted.
int CListBox::InsertString(int nIndex, LPCWSTR lpszItem)
{
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w)
        return LB_ERR;
    QListWidget* lb = List(w);
    if (nIndex < 0)
        nIndex = lb->count();
    if (nIndex > lb->count())
        return LB_ERR;
    Guard guard(w);
    lb->insertItem(nIndex, ToQ(lpszItem));
    return nIndex;
}

int CListBox::DeleteString(UINT nIndex)
{
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w || static_cast<int>(nIndex) < 0 || static_cast<int>(nIndex) >= List(w)->count())
        return LB_ERR;
    Guard guard(w);
    QListWidget* lb = List(w);
    // The platform leaves nothing selected when the selected item goes; the toolkit would pick the next.
    const bool wasSelected =
        lb->currentRow() == static_cast<int>(nIndex) || lb->item(static_cast<int>(nIndex))->isSelected();
    // takeItem removes the item from the widget and hands over its ownership, so it has to be
    // deleted here.
    delete lb->takeItem(static_cast<int>(nIndex));
    if (wasSelected) {
        // Qt keeps the selection and the current row apart, so both are reset.
        lb->clearSelection();
        lb->setCurrentRow(-1);
    }
    return lb->count();
}

void CListBox::ResetContent()
{
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w)
        return;
    Guard guard(w);
    List(w)->clear();
}

int CListBox::GetCount() const
{
    Wnd* w = Rec(this, Kind::ListBox);
    return w ? List(w)->count() : LB_ERR;
}

// Looks for the selected item rather than the current row, since Qt can have a current row that is
// not selected, for example after SetCurSel(-1).
int CListBox::GetCurSel() const
{
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w)
        return LB_ERR;
    QListWidget* lb = List(w);
    for (int i = 0; i < lb->count(); ++i)
        if (lb->item(i)->isSelected())
            return i;
    return LB_ERR;
}

int CListBox::SetCurSel(int nSelect)
{
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w)
        return LB_ERR;
    QListWidget* lb = List(w);
    Guard guard(w);
    // Clearing returns LB_ERR even though it worked. Other indexes out of range return the same
    // value but leave the selection alone.
    if (nSelect == -1) {
        lb->clearSelection();
        return LB_ERR;
    }
    if (nSelect < 0 || nSelect >= lb->count())
        return LB_ERR;
    // Makes the row current and selected in one step, replacing the earlier selection.
    lb->setCurrentRow(nSelect, QItemSelectionModel::ClearAndSelect);
    return nSelect;
}

int CListBox::FindString(int nStartAfter, LPCWSTR lpszItem) const
{
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w)
        return LB_ERR;
    int i = FindPrefix(ListTexts(List(w)), nStartAfter, ToQ(lpszItem));
    return i < 0 ? LB_ERR : i;
}

// A match moves the selection through SetCurSel; without one, nothing changes.
int CListBox::SelectString(int nStartAfter, LPCWSTR lpszItem)
{
    int i = FindString(nStartAfter, lpszItem);
    if (i < 0)
        return LB_ERR;
    SetCurSel(i);
    return i;
}

// The buffer needs GetTextLen + 1 units, or may be null to ask for the length.
int CListBox::GetText(int nIndex, LPWSTR lpszBuffer) const
{
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w || nIndex < 0 || nIndex >= List(w)->count())
        return LB_ERR;
    return CopyOut(List(w)->item(nIndex)->text(), lpszBuffer);
}

void CListBox::GetText(int nIndex, CString& rString) const
{
    Wnd* w = Rec(this, Kind::ListBox);
    // Cleared first, so a bad index gives an empty string.
    rString.Empty();
    if (!w || nIndex < 0 || nIndex >= List(w)->count())
        return;
    std::u16string s = FromQ(List(w)->item(nIndex)->text());
    rString = CString(s.data(), static_cast<int>(s.size()));
}

int CListBox::GetTextLen(int nIndex) const
{
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w || nIndex < 0 || nIndex >= List(w)->count())
        return LB_ERR;
    return static_cast<int>(List(w)->item(nIndex)->text().size());
}

// Gives 0 for an item without data and LB_ERR widened to all bits set on failure.
DWORD_PTR CListBox::GetItemData(int nIndex) const
{
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w || nIndex < 0 || nIndex >= List(w)->count())
        return static_cast<DWORD_PTR>(LB_ERR);
    return static_cast<DWORD_PTR>(List(w)->item(nIndex)->data(Qt::UserRole).toULongLong());
}

int CListBox::SetItemData(int nIndex, DWORD_PTR dwItemData)
{
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w || nIndex < 0 || nIndex >= List(w)->count())
        return LB_ERR;
    // The data lives on the item itself, so it moves along when items are inserted or deleted
    // before it.
    List(w)->item(nIndex)->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(dwItemData));
    return LB_OKAY;
}

void* CListBox::GetItemDataPtr(int nIndex) const
{
    return reinterpret_cast<void*>(GetItemData(nIndex));
}
// The list does not own the object; the caller frees it, and before ResetContent if the list holds
// the only pointer.
int CListBox::SetItemDataPtr(int nIndex, void* pData)
{
    return SetItemData(nIndex, reinterpret_cast<DWORD_PTR>(pData));
}
