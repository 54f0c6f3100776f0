// The list view: its model, the user's selection and column clicks, and CListCtrl.
#include <algorithm>

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTimer>
#include <QTreeView>

#include "controls.h"

namespace vncl {

// ---- List view model: rows kept in a vector, the view told in batches ----

class ListModel : public QAbstractTableModel {
public:
    struct Row {
        // The list may be shorter than the columns, in which case the missing cells read as empty,
        // or longer, in which case the extra texts are kept but the view has no column for them.
        std::vector<QString> texts;
        // The caller's own value, not interpreted here: SortItems hands it to the compare function
        // and selection notifications carry it in lParam.
        DWORD_PTR data = 0;
        // The selection is kept here as well as in the view. Program changes set this flag and
        // SyncSelection copies it to the view; user changes travel the other way through
        // UserSelectionChanged.
        bool selected = false;
    };
    struct Column {
        QString text;
        int format = LVCFMT_LEFT;
    };

    std::vector<Row> rows;
    std::vector<Column> columns;
    // Pending rows are the tail of the vector, from committed to its end. An insertion before the
    // end or a removal flushes first, so the indexes below committed mean the same row to the view
    // and to the vector.
    int committed = 0;  // rows the view knows about; appended rows reach it in one batch
    // True while a timer from ScheduleFlush is pending, so a run of appended rows starts one timer
    // and not one per row.
    bool flushScheduled = false;

    // Must report committed and not rows.size(): Qt expects the count to change only between the
    // begin and end calls that announce it.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : committed; }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(columns.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= committed)
            return {};
        const Row& row = rows[static_cast<size_t>(index.row())];
        size_t col = static_cast<size_t>(index.column());
        // A row with fewer texts than columns is normal here, since adding a column does not
        // lengthen short rows.
        if (role == Qt::DisplayRole)
            return col < row.texts.size() ? Shown(row.texts[col]) : QString();
        if (role == Qt::TextAlignmentRole && col < columns.size())
            return Alignment(columns[col].format);
        return {};
    }

    // What a cell can show is cut with an ellipsis before Qt lays it out: laying out a text of
    // megabytes to elide it costs seconds. GetItemText still gives the whole text.
    static constexpr qsizetype kShownChars = 260;
    static QString Shown(const QString& text)
    {
        if (text.size() <= kShownChars)
            return text;
        // The result has at most 260 code units: 259 of the text plus the ellipsis. If the 259th
        // unit, text[258], is the first half of a surrogate pair, only 258 are kept, so the pair
        // is not split.
        const qsizetype keep = text[kShownChars - 2].isHighSurrogate() ? kShownChars - 2 : kShownChars - 1;
        return text.left(keep) + QChar(0x2026);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns.size()))
            return {};
        if (role == Qt::DisplayRole)
            return columns[static_cast<size_t>(section)].text;
        if (role == Qt::TextAlignmentRole)
            return Alignment(columns[static_cast<size_t>(section)].format);
        return {};
    }

    // Announces the pending tail as one insertion. With committed at 3 and 5 rows stored, the view
    // is told of rows 3 to 4; with nothing pending the call does nothing, so it is cheap to
    // repeat.
    void Flush()
    {
        if (committed < static_cast<int>(rows.size())) {
            beginInsertRows(QModelIndex(), committed, static_cast<int>(rows.size()) - 1);
            // The count has to change between begin and end, because the view asks rowCount again
            // when the insertion ends.
            committed = static_cast<int>(rows.size());
            endInsertRows();
        }
    }

    // Takes an index from 0 to the row count; InsertItem clamps it. Appending only stores the row
    // and leaves it pending, so the caller must see to a later flush. Other positions are
    // announced at once.
    void InsertRowAt(int index, Row row)
    {
        if (index >= static_cast<int>(rows.size()) && committed <= static_cast<int>(rows.size())) {
            rows.push_back(std::move(row));
            return;
        }
        // The view must know the pending rows before a row goes in front of them, or the announced
        // index and the new count would not agree with what it has seen.
        Flush();
        beginInsertRows(QModelIndex(), index, index);
        rows.insert(rows.begin() + index, std::move(row));
        committed = static_cast<int>(rows.size());
        endInsertRows();
    }

    void RemoveRowAt(int index)
    {
        // The row to remove may itself still be pending, and the view cannot be told to remove a
        // row it has never heard of.
        Flush();
        beginRemoveRows(QModelIndex(), index, index);
        rows.erase(rows.begin() + index);
        committed = static_cast<int>(rows.size());
        endRemoveRows();
    }

    void InsertColumnAt(int index, Column column)
    {
        beginInsertColumns(QModelIndex(), index, index);
        columns.insert(columns.begin() + index, std::move(column));
        // Texts at and after the new column move one place right, so they stay under their own
        // headings. With index 1, a row {a, b} becomes {a, empty, b}, while {a} is left as it is.
        for (Row& r : rows)
            if (static_cast<int>(r.texts.size()) > index)
                r.texts.insert(r.texts.begin() + index, QString());
        endInsertColumns();
    }

    void RemoveColumnAt(int index)
    {
        beginRemoveColumns(QModelIndex(), index, index);
        columns.erase(columns.begin() + index);
        // The column's text goes too, so that later texts move left with their headings. Rows too
        // short to reach the column have nothing to remove.
        for (Row& r : rows)
            if (static_cast<int>(r.texts.size()) > index)
                r.texts.erase(r.texts.begin() + index);
        endRemoveColumns();
    }

    // Runs a change to the rows inside a model reset, for changes too broad to announce row by
    // row. The reset also makes the view drop its selection and set up its columns afresh, so
    // callers put back the widths and, where rows remain, the selection.
    template <typename F>
    void Rebuild(F change)
    {
        beginResetModel();
        change();
        // The reset shows the whole vector, pending rows included, so nothing is left to flush.
        committed = static_cast<int>(rows.size());
        endResetModel();
    }

    void TextChanged(int row, int col)
    {
        // A pending row needs no signal: the view reads its current text when the row is flushed.
        if (row < committed) {
            QModelIndex i = index(row, col);
            emit dataChanged(i, i);
        }
    }

private:
    static QVariant Alignment(int format)
    {
        Qt::Alignment a = Qt::AlignVCenter;
        a |= format == LVCFMT_RIGHT ? Qt::AlignRight : (format == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft);
        return QVariant::fromValue(a);
    }
};

namespace {

// The cast is unchecked, so w must be the record of a list view.
QTreeView* View(Wnd* w)
{
    return w ? static_cast<QTreeView*>(w->widget.data()) : nullptr;
}

// Flushes appended rows once control is back in the event loop. A thousand InsertItem calls made
// in one go thus reach the view as a single insertion, unless something else flushes them earlier.
void ScheduleFlush(Wnd* w)
{
    ListModel* m = w->list;
    if (m->flushScheduled)
        return;
    m->flushScheduled = true;
    // The timer holds the handle and looks the record up again, because the window may be gone by
    // the time it runs.
    HWND h = ToHwnd(w);
    QTimer::singleShot(0, w->widget, [h]() {
        if (Wnd* r = FromHwnd(h)) {
            // Cleared here so that rows appended later can start a new timer; left set, it would
            // block further scheduling.
            r->list->flushScheduled = false;
            ListFlush(r);
        }
    });
}

// Makes the view's selection match the rows' flags, without telling anyone.
void SyncSelection(Wnd* w)
{
    ListModel* m = w->list;
    // Ranges are built from model indexes, which do not exist for pending rows.
    m->Flush();
    QItemSelection selection;
    int n = static_cast<int>(m->rows.size());
    int lastCol = std::max(static_cast<int>(m->columns.size()) - 1, 0);
    for (int i = 0; i < n;) {
        if (!m->rows[static_cast<size_t>(i)].selected) {
            ++i;
            continue;
        }
        // Neighbouring selected rows are joined into one range, which keeps the selection small
        // for long runs. Rows 1, 2 and 4 selected give the ranges 1 to 2 and 4 to 4.
        int j = i;
        while (j + 1 < n && m->rows[static_cast<size_t>(j + 1)].selected)
            ++j;
        selection.select(m->index(i, 0), m->index(j, lastCol));
        i = j + 1;
    }
    // While this count is above zero the selectionChanged handler returns early. It is a count and
    // not a flag, so nested program changes do not end the protection too soon.
    ++w->programmatic;
    View(w)->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    --w->programmatic;
}

// The user changed the selection: the flags follow, and the parent hears of each item.
void UserSelectionChanged(Wnd* w, const QItemSelection& selected, const QItemSelection& deselected)
{
    ListModel* m = w->list;
    struct Change {
        int row;
        bool now;
    };
    // The flags are all updated before the first notification goes out, so a parent that asks for
    // the selection in its handler gets the final state. Moving the selection from row 2 to row 5
    // reports 2 as deselected, then 5 as selected.
    std::vector<Change> changes;
    auto collect = [&](const QItemSelection& sel, bool now) {
        for (const QItemSelectionRange& range : sel)
            for (int r = range.top(); r <= range.bottom(); ++r)
                if (r < static_cast<int>(m->rows.size()) && m->rows[static_cast<size_t>(r)].selected != now) {
                    m->rows[static_cast<size_t>(r)].selected = now;
                    changes.push_back({r, now});
                }
    };
    collect(deselected, false);
    collect(selected, true);
    HWND h = ToHwnd(w);
    for (const Change& c : changes) {
        // The parent's handler can destroy the list or delete rows, so both are checked again
        // before each notification, and the remaining ones are dropped if the row no longer
        // exists.
        Wnd* live = FromHwnd(h);
        if (!live || c.row >= static_cast<int>(live->list->rows.size()))
            return;
        NMLISTVIEW nm{};
        nm.hdr.code = LVN_ITEMCHANGED;
        nm.iItem = c.row;
        nm.uChanged = 0x0008;  // LVIF_STATE
        nm.uNewState = c.now ? LVIS_SELECTED : 0;
        nm.uOldState = c.now ? 0 : LVIS_SELECTED;
        nm.lParam = static_cast<LPARAM>(live->list->rows[static_cast<size_t>(c.row)].data);
        SendNotify(live, &nm.hdr);
    }
}

}  // namespace

Wnd* MakeListView(Wnd* dialog, const VNDLGITEM& item)
{
    const DWORD style = item.style;
    auto* view = new QTreeView(dialog->widget);
    auto* model = new ListModel;
    // The view owns the model and destroys it with itself; the record only points to it.
    model->setParent(view);
    view->setModel(model);
    view->setRootIsDecorated(false);
    // Lets Qt take one row's height for all of them instead of measuring each, which matters for
    // long lists.
    view->setUniformRowHeights(true);
    view->setItemsExpandable(false);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode((style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                   : QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSortingEnabled(false);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionsMovable(false);
    view->header()->setSectionsClickable(!(style & LVS_NOSORTHEADER));
    view->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Wnd* w = NewControl(Kind::ListView, view, dialog, item);
    w->list = model;
    // The handlers below capture the handle, not the record, and look it up on each signal, so a
    // signal that comes late finds null instead of a dead record.
    HWND h = ToHwnd(w);
    // A header click asks the owner to sort; the view never sorts by itself.
    QObject::connect(view->header(), &QHeaderView::sectionClicked, view, [h](int section) {
        Wnd* r = FromHwnd(h);
        if (!r || r->programmatic)
            return;
        NMLISTVIEW nm{};
        nm.hdr.code = LVN_COLUMNCLICK;
        nm.iItem = -1;
        nm.iSubItem = section;
        SendNotify(r, &nm.hdr);
    });
    // Selection by the user notifies; the program's own changes are made under the guard.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, view,
                     [h](const QItemSelection& selected, const QItemSelection& deselected) {
                         Wnd* r = FromHwnd(h);
                         if (!r || r->programmatic || r->dying)
                             return;
                         UserSelectionChanged(r, selected, deselected);
                     });
    return w;
}

void ListFlush(Wnd* w)
{
    if (w && w->list)
        w->list->Flush();
}

int ListRowCount(Wnd* w)
{
    // Counts pending rows as well, so the answer does not depend on whether the timer has run.
    return w && w->list ? static_cast<int>(w->list->rows.size()) : 0;
}

// Scrolls the row into view first, so the call can move the list. The rectangle is that of the
// cell in the first column, in the coordinates of the view's viewport.
QRect ListRowRect(Wnd* w, int row)
{
    ListFlush(w);
    QTreeView* view = View(w);
    QModelIndex index = w->list->index(row, 0);
    view->scrollTo(index, QAbstractItemView::EnsureVisible);
    return view->visualRect(index);
}

// Appends to the four vectors without clearing them. Items are rows with their cells joined by
// tabs, and selection holds row numbers.
void ListItems(Wnd* w, std::vector<std::u16string>& items, std::vector<int>& selection,
               std::vector<std::u16string>& columns, std::vector<int>& widths)
{
    ListModel* m = w->list;
    if (!m)
        return;
    QHeaderView* header = View(w)->header();
    for (size_t c = 0; c < m->columns.size(); ++c) {
        columns.push_back(FromQ(m->columns[c].text));
        widths.push_back(header->sectionSize(static_cast<int>(c)));
    }
    // Each line is made in place: a long list is read whole by every script check on it.
    items.reserve(items.size() + m->rows.size());
    for (size_t r = 0; r < m->rows.size(); ++r) {
        const auto& row = m->rows[r];
        size_t n = std::max(row.texts.size(), m->columns.size());
        // The exact length: the texts plus one tab between cells. With three columns and the texts
        // "ab" and "c" it is 2 + 3 = 5, for "ab", tab, "c", tab; the missing third cell still gets
        // its tab.
        size_t length = n ? n - 1 : 0;
        for (const QString& text : row.texts)
            length += static_cast<size_t>(text.size());
        std::u16string& line = items.emplace_back();
        line.reserve(length);
        for (size_t c = 0; c < n; ++c) {
            if (c)
                line += u'\t';
            if (c < row.texts.size())
                line.append(reinterpret_cast<const char16_t*>(row.texts[c].utf16()),
                            static_cast<size_t>(row.texts[c].size()));
        }
        if (row.selected)
            selection.push_back(static_cast<int>(r));
    }
}

}  // namespace vncl

using namespace vncl;

namespace {
Wnd* LV(const CWnd* wnd)
{
    return Rec(wnd, Kind::ListView);
}
// Accepts a null record, so callers can pass the result of LV directly. Pending rows are valid,
// which lets a new row be filled in before the view knows it.
bool ValidRow(Wnd* w, int n)
{
    return w && n >= 0 && n < static_cast<int>(w->list->rows.size());
}
std::vector<int> Widths(Wnd* w)
{
    std::vector<int> widths;
    for (size_t c = 0; c < w->list->columns.size(); ++c)
        widths.push_back(View(w)->header()->sectionSize(static_cast<int>(c)));
    return widths;
}
// Matches widths to columns by position, so the columns must not change between Widths and this
// call.
void RestoreWidths(Wnd* w, const std::vector<int>& widths)
{
    for (size_t c = 0; c < widths.size(); ++c)
        View(w)->header()->resizeSection(static_cast<int>(c), widths[c]);
}
}  // namespace

int CListCtrl::InsertColumn(int nCol, LPCWSTR lpszColumnHeading, int nFormat, int nWidth, int)
{
    Wnd* w = LV(this);
    if (!w || nCol < 0)
        return -1;
    ListModel* m = w->list;
    // A position past the end appends: with 3 columns, nCol 10 gives index 3, and that is what the
    // caller gets back.
    int index = std::min(nCol, static_cast<int>(m->columns.size()));
    Guard guard(w);
    // Only the alignment bits are kept, because Alignment compares the whole value; with other
    // flags left in, a right-aligned column would fall back to left.
    m->InsertColumnAt(index, ListModel::Column{ToQ(lpszColumnHeading), nFormat & 0x3});
    // The header has a section for the column only after the model has announced it, so the width
    // is set last. A negative width means 100.
    View(w)->header()->resizeSection(index, nWidth >= 0 ? nWidth : 100);
    return index;
}

BOOL CListCtrl::DeleteColumn(int nCol)
{
    Wnd* w = LV(this);
    if (!w || nCol < 0 || nCol >= static_cast<int>(w->list->columns.size()))
        return FALSE;
    Guard guard(w);
    w->list->RemoveColumnAt(nCol);
    return TRUE;
}

int CListCtrl::GetColumnWidth(int nCol) const
{
    Wnd* w = LV(this);
    if (!w || nCol < 0 || nCol >= static_cast<int>(w->list->columns.size()))
        return 0;
    return View(w)->header()->sectionSize(nCol);
}

BOOL CListCtrl::SetColumnWidth(int nCol, int cx)
{
    Wnd* w = LV(this);
    if (!w || nCol < 0 || nCol >= static_cast<int>(w->list->columns.size()))
        return FALSE;
    View(w)->header()->resizeSection(nCol, std::max(cx, 0));
    return TRUE;
}

int CListCtrl::GetColumnCount() const
{
    Wnd* w = LV(this);
    return w ? static_cast<int>(w->list->columns.size()) : 0;
}

// Only reserves memory ahead of a series of InsertItem calls; the number of rows stays the same.
void CListCtrl::SetItemCount(int nItems)
{
    if (Wnd* w = LV(this); w && nItems > 0)
        w->list->rows.reserve(static_cast<size_t>(nItems));
}

int CListCtrl::InsertItem(int nItem, LPCWSTR lpszItem)
{
    Wnd* w = LV(this);
    if (!w || nItem < 0)
        return -1;
    ListModel* m = w->list;
    int index = std::min(nItem, static_cast<int>(m->rows.size()));
    ListModel::Row row;
    // Every column's slot from the start, so that SetItemText does not grow the row.
    row.texts.resize(std::max<size_t>(m->columns.size(), 1));
    row.texts[0] = ToQ(lpszItem);
    Guard guard(w);
    m->InsertRowAt(index, std::move(row));
    // True only after an append. An insertion before the end has already flushed, so it needs no
    // timer.
    if (m->committed < static_cast<int>(m->rows.size()))
        ScheduleFlush(w);
    return index;
}

BOOL CListCtrl::DeleteItem(int nItem)
{
    Wnd* w = LV(this);
    if (!ValidRow(w, nItem))
        return FALSE;
    Guard guard(w);
    w->list->RemoveRowAt(nItem);
    // Runs after the removal, when the flags have moved up with their rows and again line up with
    // the view's row numbers.
    SyncSelection(w);  // the view must not pick another row
    return TRUE;
}

BOOL CListCtrl::DeleteAllItems()
{
    Wnd* w = LV(this);
    if (!w)
        return FALSE;
    Guard guard(w);
    std::vector<int> widths = Widths(w);
    // A timer still pending from earlier appends does no harm: it finds committed equal to the row
    // count and does nothing.
    w->list->Rebuild([w]() { w->list->rows.clear(); });
    RestoreWidths(w, widths);
    return TRUE;
}

int CListCtrl::GetItemCount() const
{
    Wnd* w = LV(this);
    return w ? static_cast<int>(w->list->rows.size()) : 0;
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCWSTR lpszText)
{
    Wnd* w = LV(this);
    if (!ValidRow(w, nItem) || nSubItem < 0)
        return FALSE;
    auto& texts = w->list->rows[static_cast<size_t>(nItem)].texts;
    // Grows the row when the text lies beyond its slots, for example when columns were added after
    // the row; slots in between are empty.
    if (static_cast<int>(texts.size()) <= nSubItem)
        texts.resize(static_cast<size_t>(nSubItem) + 1);
    texts[static_cast<size_t>(nSubItem)] = ToQ(lpszText);
    w->list->TextChanged(nItem, nSubItem);
    return TRUE;
}

CString CListCtrl::GetItemText(int nItem, int nSubItem) const
{
    Wnd* w = LV(this);
    if (!ValidRow(w, nItem) || nSubItem < 0)
        return CString();
    const auto& texts = w->list->rows[static_cast<size_t>(nItem)].texts;
    if (nSubItem >= static_cast<int>(texts.size()))
        return CString();
    const QString& s = texts[static_cast<size_t>(nSubItem)];
    // The length is passed along, so the text does not end at an embedded null character.
    return CString(reinterpret_cast<const WCHAR*>(s.utf16()), static_cast<int>(s.size()));
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData)
{
    Wnd* w = LV(this);
    if (!ValidRow(w, nItem))
        return FALSE;
    w->list->rows[static_cast<size_t>(nItem)].data = dwData;
    return TRUE;
}

DWORD_PTR CListCtrl::GetItemData(int nItem) const
{
    Wnd* w = LV(this);
    return ValidRow(w, nItem) ? w->list->rows[static_cast<size_t>(nItem)].data : 0;
}

DWORD CListCtrl::SetExtendedStyle(DWORD dwNewStyle)
{
    Wnd* w = LV(this);
    if (!w)
        return 0;
    DWORD old = w->listExStyle;
    w->listExStyle = dwNewStyle;
    View(w)->setAllColumnsShowFocus(true);
    return old;
}

DWORD CListCtrl::GetExtendedStyle() const
{
    Wnd* w = LV(this);
    return w ? w->listExStyle : 0;
}

// nMask names the states to change and nState gives their new values, so LVIS_SELECTED in the mask
// with a state of 0 deselects. An nItem of -1 means all rows, for the selection only.
BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask)
{
    Wnd* w = LV(this);
    if (!w || (nItem != -1 && !ValidRow(w, nItem)))
        return FALSE;
    ListModel* m = w->list;
    Guard guard(w);
    // The focus change below needs a model index for the row, and a pending row has none.
    m->Flush();
    if (nMask & LVIS_SELECTED) {
        const bool select = nState & LVIS_SELECTED;
        if (nItem == -1) {
            for (auto& row : m->rows)
                row.selected = select && !(w->style & LVS_SINGLESEL);
        } else {
            // One selected item at a time in a single-selection list.
            if (select && (w->style & LVS_SINGLESEL))
                for (auto& row : m->rows)
                    row.selected = false;
            m->rows[static_cast<size_t>(nItem)].selected = select;
        }
        SyncSelection(w);
    }
    if ((nMask & LVIS_FOCUSED) && nItem >= 0) {
        // NoUpdate moves the current row without touching the selection, which Qt would otherwise
        // change along with it.
        if (nState & LVIS_FOCUSED)
            View(w)->selectionModel()->setCurrentIndex(m->index(nItem, 0), QItemSelectionModel::NoUpdate);
        else if (View(w)->currentIndex().row() == nItem)
            View(w)->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    return TRUE;
}

UINT CListCtrl::GetItemState(int nItem, UINT nMask) const
{
    Wnd* w = LV(this);
    if (!ValidRow(w, nItem))
        return 0;
    UINT state = 0;
    if (w->list->rows[static_cast<size_t>(nItem)].selected)
        state |= LVIS_SELECTED;
    // Focus is not stored in the rows; the view's current index is the only record of it.
    QModelIndex current = View(w)->currentIndex();
    if (current.isValid() && current.row() == nItem)
        state |= LVIS_FOCUSED;
    return state & nMask;
}

// Searches after nItem, so -1 starts at row 0 and passing back the last result continues the
// search. With the focus on row 4, LVNI_FOCUSED gives 4 from -1 and -1 from 4, which ends a loop.
int CListCtrl::GetNextItem(int nItem, int nFlags) const
{
    Wnd* w = LV(this);
    if (!w)
        return -1;
    const auto& rows = w->list->rows;
    int n = static_cast<int>(rows.size());
    if (nFlags & LVNI_FOCUSED) {
        QModelIndex current = View(w)->currentIndex();
        return current.isValid() && current.row() > nItem ? current.row() : -1;
    }
    for (int i = std::max(nItem + 1, 0); i < n; ++i)
        if (!(nFlags & LVNI_SELECTED) || rows[static_cast<size_t>(i)].selected)
            return i;
    return -1;
}

UINT CListCtrl::GetSelectedCount() const
{
    Wnd* w = LV(this);
    if (!w)
        return 0;
    return static_cast<UINT>(
        std::count_if(w->list->rows.begin(), w->list->rows.end(), [](const auto& r) { return r.selected; }));
}

POSITION CListCtrl::GetFirstSelectedItemPosition() const
{
    int i = GetNextItem(-1, LVNI_SELECTED);
    // A position is the row number plus one, so that row 0 differs from the null that means no
    // selection.
    return i < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<intptr_t>(i) + 1);
}

// Returns the row held in pos and moves pos to the next selected row, or to null after the last.
// With rows 2 and 5 selected, pos starts at 3; the calls return 2 and 5 and leave pos at 6, then
// null. Pass only a non-null pos. Positions are row numbers, so inserting or deleting rows during
// the loop shifts what they refer to.
int CListCtrl::GetNextSelectedItem(POSITION& pos) const
{
    int i = static_cast<int>(reinterpret_cast<intptr_t>(pos)) - 1;
    int next = GetNextItem(i, LVNI_SELECTED);
    pos = next < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<intptr_t>(next) + 1);
    return i;
}

BOOL CListCtrl::EnsureVisible(int nItem, BOOL)
{
    Wnd* w = LV(this);
    if (!ValidRow(w, nItem))
        return FALSE;
    // Without this a row just appended would have no valid index and the view could not scroll to
    // it.
    w->list->Flush();
    View(w)->scrollTo(w->list->index(nItem, 0), QAbstractItemView::EnsureVisible);
    return TRUE;
}

// The compare function gets the two rows' item data, not their row numbers, and a negative result
// puts the first before the second. It runs while the rows are being moved, so it must not read or
// change the list, and its answers must be consistent. Rows that compare equal keep their order.
BOOL CListCtrl::SortItems(PFNLVCOMPARE pfnCompare, DWORD_PTR dwData)
{
    Wnd* w = LV(this);
    if (!w || !pfnCompare)
        return FALSE;
    Guard guard(w);
    ListModel* m = w->list;
    m->Flush();
    std::vector<int> widths = Widths(w);
    // Sort the rows (their selection travels with them), then show the result in one go.
    m->Rebuild([&]() {
        std::stable_sort(m->rows.begin(), m->rows.end(), [&](const ListModel::Row& a, const ListModel::Row& b) {
            return pfnCompare(static_cast<LPARAM>(a.data), static_cast<LPARAM>(b.data), static_cast<LPARAM>(dwData)) <
                   0;
        });
    });
    RestoreWidths(w, widths);
    // The reset emptied the view's selection, so it is rebuilt from the flags at their new
    // positions, without notifying the parent.
    SyncSelection(w);
    return TRUE;
}
