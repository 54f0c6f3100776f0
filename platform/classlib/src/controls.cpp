// The controls: creation from a template item, their notifications, and the control classes.
#include <algorithm>
#include <climits>

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTimer>
#include <QTreeView>
#include <QValidator>

#include "internal.h"

namespace vncl {

// ---- List view model: rows kept in a vector, the view told in batches ----

class ListModel : public QAbstractTableModel {
public:
    struct Row {
        std::vector<QString> texts;
        DWORD_PTR data = 0;
        bool selected = false;
    };
    struct Column {
        QString text;
        int format = LVCFMT_LEFT;
    };

    std::vector<Row> rows;
    std::vector<Column> columns;
    int committed = 0;  // rows the view knows about; appended rows reach it in one batch
    bool flushScheduled = false;

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : committed; }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(columns.size()); }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= committed) return {};
        const Row& row = rows[static_cast<size_t>(index.row())];
        size_t col = static_cast<size_t>(index.column());
        if (role == Qt::DisplayRole) return col < row.texts.size() ? row.texts[col] : QString();
        if (role == Qt::TextAlignmentRole && col < columns.size()) return Alignment(columns[col].format);
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns.size())) return {};
        if (role == Qt::DisplayRole) return columns[static_cast<size_t>(section)].text;
        if (role == Qt::TextAlignmentRole) return Alignment(columns[static_cast<size_t>(section)].format);
        return {};
    }

    void Flush() {
        if (committed < static_cast<int>(rows.size())) {
            beginInsertRows(QModelIndex(), committed, static_cast<int>(rows.size()) - 1);
            committed = static_cast<int>(rows.size());
            endInsertRows();
        }
    }

    void InsertRowAt(int index, Row row) {
        if (index >= static_cast<int>(rows.size()) && committed <= static_cast<int>(rows.size())) {
            rows.push_back(std::move(row));
            return;
        }
        Flush();
        beginInsertRows(QModelIndex(), index, index);
        rows.insert(rows.begin() + index, std::move(row));
        committed = static_cast<int>(rows.size());
        endInsertRows();
    }

    void RemoveRowAt(int index) {
        Flush();
        beginRemoveRows(QModelIndex(), index, index);
        rows.erase(rows.begin() + index);
        committed = static_cast<int>(rows.size());
        endRemoveRows();
    }

    void InsertColumnAt(int index, Column column) {
        beginInsertColumns(QModelIndex(), index, index);
        columns.insert(columns.begin() + index, std::move(column));
        for (Row& r : rows)
            if (static_cast<int>(r.texts.size()) > index) r.texts.insert(r.texts.begin() + index, QString());
        endInsertColumns();
    }

    template <typename F>
    void Rebuild(F change) {
        beginResetModel();
        change();
        committed = static_cast<int>(rows.size());
        endResetModel();
    }

    void TextChanged(int row, int col) {
        if (row < committed) {
            QModelIndex i = index(row, col);
            emit dataChanged(i, i);
        }
    }

private:
    static QVariant Alignment(int format) {
        Qt::Alignment a = Qt::AlignVCenter;
        a |= format == LVCFMT_RIGHT ? Qt::AlignRight : (format == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft);
        return QVariant::fromValue(a);
    }
};

// ---- Tab control: a tab bar above a display area in which the owner places the pages ----

class TabWidget : public QWidget {
public:
    explicit TabWidget(QWidget* parent) : QWidget(parent) {
        frame = new QFrame(this);
        frame->setFrameShape(QFrame::StyledPanel);
        bar = new QTabBar(this);
        bar->setDrawBase(false);
        bar->setExpanding(false);
    }
    int BarHeight() const { return std::max(bar->sizeHint().height(), fontMetrics().height() + 10); }
    QFrame* frame;
    QTabBar* bar;

protected:
    void resizeEvent(QResizeEvent*) override {
        int h = BarHeight();
        bar->setGeometry(0, 0, width(), h);
        frame->setGeometry(0, h - 1, width(), std::max(height() - h + 1, 0));
    }
};

namespace {

// The edit box's text limit: typing that would make the text longer than the limit is refused,
// while the program may set any text (the platform does not cut what is already there).
class LimitValidator : public QValidator {
public:
    LimitValidator(QLineEdit* edit, HWND h) : QValidator(edit), m_hwnd(h), m_length(edit->text().size()) {
        // The line edit validates its new text; the length before the change is kept here.
        QObject::connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { m_length = text.size(); });
    }
    State validate(QString& input, int&) const override {
        Wnd* w = FromHwnd(m_hwnd);
        if (!w || w->programmatic) return Acceptable;
        return input.size() > w->limit && input.size() > m_length ? Invalid : Acceptable;
    }

private:
    HWND m_hwnd;
    qsizetype m_length;
};

// A check box that the platform does not toggle by itself (BS_CHECKBOX, BS_3STATE).
class ManualCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    bool autoCheck = true;

protected:
    void nextCheckState() override {
        if (autoCheck) QCheckBox::nextCheckState();
    }
};

class ControlWatcher : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(object);
        Wnd* w = widget ? RecordOf(widget) : nullptr;
        if (!w || w->dying) return false;
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut: {
            auto* fe = static_cast<QFocusEvent*>(event);
            if (fe->reason() == Qt::PopupFocusReason) break;
            const bool in = event->type() == QEvent::FocusIn;
            // One set-focus per kill-focus, however often the toolkit repeats itself.
            if (in == w->focusNotified) break;
            w->focusNotified = in;
            HWND h = ToHwnd(w);
            switch (w->kind) {
            case Kind::Edit:
            case Kind::MultiEdit: SendCommandNotify(w, in ? EN_SETFOCUS : EN_KILLFOCUS); break;
            case Kind::Combo: SendCommandNotify(w, in ? CBN_SETFOCUS : CBN_KILLFOCUS); break;
            case Kind::ListBox:
                if (w->style & LBS_NOTIFY) SendCommandNotify(w, in ? LBN_SETFOCUS : LBN_KILLFOCUS);
                break;
            case Kind::ListView: SendSimpleNotify(w, in ? NM_SETFOCUS : NM_KILLFOCUS); break;
            default: break;
            }
            if (FromHwnd(h)) QueryColor(w);
            break;
        }
        case QEvent::Show:
        case QEvent::EnabledChange:
        case QEvent::Paint: QueryColor(w); break;
        default: break;
        }
        return false;
    }
};

ControlWatcher* Watcher() {
    static ControlWatcher* watcher = new ControlWatcher;
    return watcher;
}

bool SameClass(const WCHAR* a, const char16_t* b) {
    if (!a) return false;
    for (; *a && *b; ++a, ++b) {
        WCHAR x = *a, y = *b;
        if (x >= u'a' && x <= u'z') x = static_cast<WCHAR>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<WCHAR>(y - 32);
        if (x != y) return false;
    }
    return *a == 0 && *b == 0;
}

// Insertion point of a sorted list: after every item that does not sort after the text.
int SortedPosition(const QStringList& items, const QString& text) {
    auto it = std::upper_bound(items.begin(), items.end(), text,
                               [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return static_cast<int>(it - items.begin());
}

QStringList ComboTexts(QComboBox* combo) {
    QStringList list;
    for (int i = 0; i < combo->count(); ++i) list << combo->itemText(i);
    return list;
}

QStringList ListTexts(QListWidget* lb) {
    QStringList list;
    for (int i = 0; i < lb->count(); ++i) list << lb->item(i)->text();
    return list;
}

// First item at or after nStartAfter + 1 (wrapping) whose text begins with the text, ignoring case.
int FindPrefix(const QStringList& items, int nStartAfter, const QString& text) {
    int n = static_cast<int>(items.size());
    if (n == 0) return -1;
    int start = (nStartAfter < 0 || nStartAfter >= n) ? 0 : nStartAfter + 1;
    for (int k = 0; k < n; ++k) {
        int i = (start + k) % n;
        if (items[i].startsWith(text, Qt::CaseInsensitive)) return i;
    }
    return -1;
}

QTreeView* View(Wnd* w) { return w ? static_cast<QTreeView*>(w->widget.data()) : nullptr; }

void ScheduleFlush(Wnd* w) {
    ListModel* m = w->list;
    if (m->flushScheduled) return;
    m->flushScheduled = true;
    HWND h = ToHwnd(w);
    QTimer::singleShot(0, w->widget, [h]() {
        if (Wnd* r = FromHwnd(h)) {
            r->list->flushScheduled = false;
            ListFlush(r);
        }
    });
}

// Makes the view's selection match the rows' flags, without telling anyone.
void SyncSelection(Wnd* w) {
    ListModel* m = w->list;
    m->Flush();
    QItemSelection selection;
    int n = static_cast<int>(m->rows.size());
    int lastCol = std::max(static_cast<int>(m->columns.size()) - 1, 0);
    for (int i = 0; i < n;) {
        if (!m->rows[static_cast<size_t>(i)].selected) {
            ++i;
            continue;
        }
        int j = i;
        while (j + 1 < n && m->rows[static_cast<size_t>(j + 1)].selected) ++j;
        selection.select(m->index(i, 0), m->index(j, lastCol));
        i = j + 1;
    }
    ++w->programmatic;
    View(w)->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    --w->programmatic;
}

// The user changed the selection: the flags follow, and the parent hears of each item.
void UserSelectionChanged(Wnd* w, const QItemSelection& selected, const QItemSelection& deselected) {
    ListModel* m = w->list;
    struct Change {
        int row;
        bool now;
    };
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
        Wnd* live = FromHwnd(h);
        if (!live || c.row >= static_cast<int>(live->list->rows.size())) return;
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

QTreeView* MakeListView(DWORD style, QWidget* parent, ListModel*& model) {
    auto* view = new QTreeView(parent);
    model = new ListModel;
    model->setParent(view);
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setItemsExpandable(false);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode((style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection : QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSortingEnabled(false);
    view->header()->setStretchLastSection(false);
    view->header()->setSectionsMovable(false);
    view->header()->setSectionsClickable(!(style & LVS_NOSORTHEADER));
    view->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return view;
}

void WireListView(HWND h, QTreeView* view) {
    // A header click asks the owner to sort; the view never sorts by itself.
    QObject::connect(view->header(), &QHeaderView::sectionClicked, view, [h](int section) {
        Wnd* r = FromHwnd(h);
        if (!r || r->programmatic) return;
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
                         if (!r || r->programmatic || r->dying) return;
                         UserSelectionChanged(r, selected, deselected);
                     });
}

}  // namespace

void WatchControl(QWidget* widget) { widget->installEventFilter(Watcher()); }

void ListFlush(Wnd* w) {
    if (w && w->list) w->list->Flush();
}

int ListRowCount(Wnd* w) { return w && w->list ? static_cast<int>(w->list->rows.size()) : 0; }

QRect ListRowRect(Wnd* w, int row) {
    ListFlush(w);
    QTreeView* view = View(w);
    QModelIndex index = w->list->index(row, 0);
    view->scrollTo(index, QAbstractItemView::EnsureVisible);
    return view->visualRect(index);
}

void ListItems(Wnd* w, std::vector<std::u16string>& items, std::vector<int>& selection, std::vector<std::u16string>& columns,
               std::vector<int>& widths) {
    ListModel* m = w->list;
    if (!m) return;
    QHeaderView* header = View(w)->header();
    for (size_t c = 0; c < m->columns.size(); ++c) {
        columns.push_back(FromQ(m->columns[c].text));
        widths.push_back(header->sectionSize(static_cast<int>(c)));
    }
    for (size_t r = 0; r < m->rows.size(); ++r) {
        const auto& row = m->rows[r];
        QString line;
        size_t n = std::max(row.texts.size(), m->columns.size());
        for (size_t c = 0; c < n; ++c) {
            if (c) line += QLatin1Char('\t');
            if (c < row.texts.size()) line += row.texts[c];
        }
        items.push_back(FromQ(line));
        if (row.selected) selection.push_back(static_cast<int>(r));
    }
}

QWidget* TabBarOf(Wnd* w) { return w && w->tab ? w->tab->bar : nullptr; }

bool SwitchTabAsUser(Wnd* w, int index) {
    if (!w || !w->tab || index < 0 || index >= w->tab->bar->count() || index == w->tabCurSel) return false;
    HWND h = ToHwnd(w);
    // The parent may refuse while the old page is still the current one; the bar then goes back.
    NMHDR changing{};
    changing.code = TCN_SELCHANGING;
    const bool refused = SendNotify(w, &changing) != 0;
    if (!FromHwnd(h)) return false;
    QTabBar* bar = w->tab->bar;
    ++w->programmatic;
    bar->setCurrentIndex(refused ? std::max(w->tabCurSel, 0) : index);
    --w->programmatic;
    if (refused) return false;
    w->tabCurSel = index;
    SendSimpleNotify(w, TCN_SELCHANGE);
    return FromHwnd(h) != nullptr;
}

Wnd* CreateControl(Wnd* dialog, const VNDLGITEM& item) {
    QWidget* parent = dialog->widget;
    const DWORD style = item.style;
    Kind kind = Kind::Other;
    QWidget* widget = nullptr;
    const WCHAR* cls = item.windowClass;
    ListModel* model = nullptr;
    TabWidget* tab = nullptr;
    int limit = 30000;
    const QString text = ToQ(item.text);

    if (SameClass(cls, u"BUTTON")) {
        DWORD type = style & BS_TYPEMASK;
        if (type == BS_GROUPBOX) {
            kind = Kind::GroupBox;
            widget = new QGroupBox(text, parent);
        } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE) {
            kind = Kind::CheckBox;
            auto* box = new ManualCheckBox(text, parent);
            box->autoCheck = type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE;
            box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
            widget = box;
        } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
            kind = Kind::RadioButton;
            widget = new QRadioButton(text, parent);
        } else {
            kind = Kind::PushButton;
            auto* button = new QPushButton(text, parent);
            button->setAutoDefault(false);
            button->setDefault(type == BS_DEFPUSHBUTTON);
            widget = button;
        }
    } else if (SameClass(cls, u"EDIT")) {
        if (style & ES_MULTILINE) {
            kind = Kind::MultiEdit;
            auto* edit = new QPlainTextEdit(text, parent);
            edit->setReadOnly(style & ES_READONLY);
            edit->setTabChangesFocus(true);
            widget = edit;
        } else {
            kind = Kind::Edit;
            auto* edit = new QLineEdit(text, parent);
            edit->setMaxLength(0x7FFFFFFE);
            if (style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
            edit->setReadOnly(style & ES_READONLY);
            widget = edit;
        }
    } else if (SameClass(cls, u"STATIC")) {
        kind = Kind::Static;
        auto* label = new QLabel(parent);
        Qt::Alignment align = Qt::AlignTop;
        DWORD ss = style & 0x1F;
        align |= ss == SS_CENTER ? Qt::AlignHCenter : (ss == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
        if (style & SS_CENTERIMAGE) align = (align & ~Qt::AlignTop) | Qt::AlignVCenter;
        label->setAlignment(align);
        label->setWordWrap(ss == SS_LEFT || ss == SS_CENTER || ss == SS_RIGHT);
        label->setTextFormat(Qt::PlainText);
        if (style & SS_SUNKEN) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        widget = label;
    } else if (SameClass(cls, u"COMBOBOX")) {
        kind = Kind::Combo;
        auto* combo = new QComboBox(parent);
        combo->setEditable((style & 0x3) != CBS_DROPDOWNLIST);
        combo->setInsertPolicy(QComboBox::NoInsert);
        if (combo->lineEdit()) combo->lineEdit()->installEventFilter(Watcher());
        widget = combo;
    } else if (SameClass(cls, u"LISTBOX")) {
        kind = Kind::ListBox;
        auto* lb = new QListWidget(parent);
        lb->setSelectionMode(QAbstractItemView::SingleSelection);
        widget = lb;
    } else if (SameClass(cls, WC_LISTVIEWW)) {
        kind = Kind::ListView;
        widget = MakeListView(style, parent, model);
    } else if (SameClass(cls, WC_TABCONTROLW)) {
        kind = Kind::Tab;
        tab = new TabWidget(parent);
        widget = tab;
    } else {
        widget = new QWidget(parent);
    }

    Wnd* w = NewRecord(kind, widget, dialog);
    w->style = style;
    w->exStyle = item.exStyle;
    w->id = item.id;
    w->limit = limit;
    w->list = model;
    w->tab = tab;
    w->windowClass = cls ? std::u16string(cls) : std::u16string();
    if (kind == Kind::Static) SetText(w, item.text ? std::u16string(item.text) : std::u16string());
    if (kind == Kind::ListView) WireListView(ToHwnd(w), View(w));

    HWND h = ToHwnd(w);
    // Signal wiring: each user-facing signal becomes the platform's notification.
    switch (kind) {
    case Kind::PushButton:
    case Kind::CheckBox:
    case Kind::RadioButton:
        QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked, widget, [h]() {
            if (Wnd* r = FromHwnd(h)) SendCommandNotify(r, BN_CLICKED);
        });
        break;
    case Kind::Edit:
        static_cast<QLineEdit*>(widget)->setValidator(new LimitValidator(static_cast<QLineEdit*>(widget), h));
        QObject::connect(static_cast<QLineEdit*>(widget), &QLineEdit::textChanged, widget, [h]() {
            Wnd* r = FromHwnd(h);
            if (r && !r->programmatic) SendCommandNotify(r, EN_CHANGE);
        });
        break;
    case Kind::MultiEdit:
        QObject::connect(static_cast<QPlainTextEdit*>(widget), &QPlainTextEdit::textChanged, widget, [h]() {
            Wnd* r = FromHwnd(h);
            if (!r || r->programmatic) return;
            auto* edit = static_cast<QPlainTextEdit*>(r->widget.data());
            // Typing past the limit is refused: the excess just typed goes again.
            int excess = edit->document()->characterCount() - 1 - r->limit;
            if (excess > 0) {
                ++r->programmatic;
                QTextCursor cursor = edit->textCursor();
                cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, excess);
                cursor.removeSelectedText();
                --r->programmatic;
                return;
            }
            SendCommandNotify(r, EN_CHANGE);
        });
        break;
    case Kind::Combo:
        // activated is the user's choice; currentIndexChanged fires for the program too.
        QObject::connect(static_cast<QComboBox*>(widget), &QComboBox::activated, widget, [h]() {
            Wnd* r = FromHwnd(h);
            if (r && !r->programmatic) SendCommandNotify(r, CBN_SELCHANGE);
        });
        break;
    case Kind::ListBox:
        // As on the platform, a list box tells its parent only when it has LBS_NOTIFY.
        QObject::connect(static_cast<QListWidget*>(widget), &QListWidget::itemSelectionChanged, widget, [h]() {
            Wnd* r = FromHwnd(h);
            if (r && !r->programmatic && (r->style & LBS_NOTIFY)) SendCommandNotify(r, LBN_SELCHANGE);
        });
        break;
    case Kind::Tab: {
        QTabBar* bar = w->tab->bar;
        // The tab control takes the focus on its bar: one stop, not a wrapper and then the bar.
        tab->setFocusProxy(bar);
        auto userSwitch = [h](int index) {
            Wnd* r = FromHwnd(h);
            if (r && !r->programmatic) SwitchTabAsUser(r, index);
        };
        // The switch is reported once the bar has moved. A click on the tab already on show counts
        // only while nothing is selected (after an out-of-range SetCurSel).
        QObject::connect(bar, &QTabBar::currentChanged, widget, userSwitch);
        QObject::connect(bar, &QTabBar::tabBarClicked, widget, [bar, userSwitch](int index) {
            if (index >= 0 && index == bar->currentIndex()) userSwitch(index);
        });
        break;
    }
    default: break;
    }

    QRect r = MapDialogUnits(dialog, item.x, item.y, item.cx, item.cy);
    if (kind == Kind::Combo) r.setHeight(widget->sizeHint().height());
    widget->setGeometry(r);
    widget->setEnabled(!(style & WS_DISABLED));
    if (kind == Kind::Static || kind == Kind::GroupBox)
        widget->setFocusPolicy(Qt::NoFocus);
    else
        widget->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    if (tab) tab->bar->setFocusPolicy(widget->focusPolicy());
    widget->setVisible(style & WS_VISIBLE);
    WatchControl(widget);
    return w;
}

}  // namespace vncl

using namespace vncl;

namespace {
Wnd* Rec(const CWnd* wnd, Kind kind) {
    Wnd* w = FromHwnd(wnd->m_hWnd);
    return w && w->kind == kind && w->widget ? w : nullptr;
}
Wnd* AnyButton(const CWnd* wnd) {
    Wnd* w = FromHwnd(wnd->m_hWnd);
    if (!w || !w->widget) return nullptr;
    return w->kind == Kind::CheckBox || w->kind == Kind::RadioButton || w->kind == Kind::PushButton ? w : nullptr;
}
struct Guard {
    explicit Guard(Wnd* w) : w(w) { ++w->programmatic; }
    ~Guard() {
        if (Live(w)) --w->programmatic;
    }
    static bool Live(Wnd* w) { return FromHwnd(ToHwnd(w)) != nullptr; }
    Wnd* w;
};
QComboBox* Combo(Wnd* w) { return static_cast<QComboBox*>(w->widget.data()); }
QListWidget* List(Wnd* w) { return static_cast<QListWidget*>(w->widget.data()); }
int CopyOut(const QString& text, LPWSTR buffer) {
    if (buffer) {
        std::u16string s = FromQ(text);
        std::copy(s.begin(), s.end(), buffer);
        buffer[s.size()] = 0;
    }
    return static_cast<int>(text.size());
}
}  // namespace

// ---- CButton ----

int CButton::GetCheck() const {
    Wnd* w = AnyButton(this);
    if (!w || w->kind == Kind::PushButton) return BST_UNCHECKED;
    auto* button = static_cast<QAbstractButton*>(w->widget.data());
    if (w->kind == Kind::CheckBox) {
        switch (static_cast<QCheckBox*>(button)->checkState()) {
        case Qt::Checked: return BST_CHECKED;
        case Qt::PartiallyChecked: return BST_INDETERMINATE;
        default: return BST_UNCHECKED;
        }
    }
    return button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int nCheck) {
    Wnd* w = AnyButton(this);
    if (!w || w->kind == Kind::PushButton) return;
    Guard guard(w);
    if (w->kind == Kind::CheckBox) {
        auto* box = static_cast<QCheckBox*>(w->widget.data());
        Qt::CheckState state = nCheck == BST_CHECKED ? Qt::Checked
                               : nCheck == BST_INDETERMINATE ? (box->isTristate() ? Qt::PartiallyChecked : Qt::Checked)
                                                             : Qt::Unchecked;
        box->setCheckState(state);
    } else {
        static_cast<QAbstractButton*>(w->widget.data())->setChecked(nCheck == BST_CHECKED);
    }
}

// ---- CEdit ----

void CEdit::SetSel(int nStartChar, int nEndChar, BOOL) {
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget) return;
    if (w->kind == Kind::Edit) {
        auto* edit = static_cast<QLineEdit*>(w->widget.data());
        int len = static_cast<int>(edit->text().size());
        if (nStartChar < 0) {
            edit->deselect();
            return;
        }
        int end = (nEndChar < 0 || nEndChar > len) ? len : nEndChar;
        int start = std::min(nStartChar, len);
        edit->setSelection(start, end - start);
    } else if (w->kind == Kind::MultiEdit) {
        auto* edit = static_cast<QPlainTextEdit*>(w->widget.data());
        QTextCursor cursor = edit->textCursor();
        int len = edit->document()->characterCount() - 1;
        int start = std::clamp(nStartChar, 0, len);
        int end = (nEndChar < 0 || nEndChar > len) ? len : nEndChar;
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        edit->ensureCursorVisible();
    }
}

void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
    nStartChar = nEndChar = 0;
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget) return;
    if (w->kind == Kind::Edit) {
        auto* edit = static_cast<QLineEdit*>(w->widget.data());
        if (edit->hasSelectedText()) {
            nStartChar = edit->selectionStart();
            nEndChar = edit->selectionEnd();
        } else {
            nStartChar = nEndChar = edit->cursorPosition();
        }
    } else if (w->kind == Kind::MultiEdit) {
        QTextCursor cursor = static_cast<QPlainTextEdit*>(w->widget.data())->textCursor();
        nStartChar = cursor.selectionStart();
        nEndChar = cursor.selectionEnd();
    }
}

void CEdit::SetLimitText(UINT nMax) {
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget) return;
    int limit = (nMax == 0 || nMax > 0x7FFFFFFE) ? 0x7FFFFFFE : static_cast<int>(nMax);
    w->limit = limit;
}

void CEdit::LimitText(int nChars) { SetLimitText(static_cast<UINT>(std::max(nChars, 0))); }

UINT CEdit::GetLimitText() const {
    Wnd* w = FromHwnd(m_hWnd);
    return w ? static_cast<UINT>(w->limit) : 0;
}

void CEdit::ReplaceSel(LPCWSTR lpszNewText) {
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget) return;
    QString text = ToQ(lpszNewText);
    if (w->kind == Kind::Edit) {
        {
            Guard guard(w);
            static_cast<QLineEdit*>(w->widget.data())->insert(text);
        }
        SendCommandNotify(w, EN_CHANGE);
    } else if (w->kind == Kind::MultiEdit) {
        static_cast<QPlainTextEdit*>(w->widget.data())->insertPlainText(text);
    }
}

// ---- CComboBox ----

int CComboBox::AddString(LPCWSTR lpszString) {
    Wnd* w = Rec(this, Kind::Combo);
    if (!w) return CB_ERR;
    QComboBox* combo = Combo(w);
    QString text = ToQ(lpszString);
    int index = (w->style & CBS_SORT) ? SortedPosition(ComboTexts(combo), text) : combo->count();
    Guard guard(w);
    int current = combo->currentIndex();
    combo->insertItem(index, text);
    // The platform does not select the first item by itself.
    combo->setCurrentIndex(current < 0 ? -1 : (current >= index ? current + 1 : current));
    return index;
}

int CComboBox::InsertString(int nIndex, LPCWSTR lpszString) {
    Wnd* w = Rec(this, Kind::Combo);
    if (!w) return CB_ERR;
    QComboBox* combo = Combo(w);
    if (nIndex < 0) nIndex = combo->count();
    if (nIndex > combo->count()) return CB_ERR;
    Guard guard(w);
    int current = combo->currentIndex();
    combo->insertItem(nIndex, ToQ(lpszString));
    combo->setCurrentIndex(current < 0 ? -1 : (current >= nIndex ? current + 1 : current));
    return nIndex;
}

int CComboBox::DeleteString(UINT nIndex) {
    Wnd* w = Rec(this, Kind::Combo);
    if (!w || static_cast<int>(nIndex) < 0 || static_cast<int>(nIndex) >= Combo(w)->count()) return CB_ERR;
    QComboBox* combo = Combo(w);
    Guard guard(w);
    int current = combo->currentIndex();
    combo->removeItem(static_cast<int>(nIndex));
    int idx = static_cast<int>(nIndex);
    combo->setCurrentIndex(current == idx ? -1 : (current > idx ? current - 1 : current));
    return combo->count();
}

void CComboBox::ResetContent() {
    Wnd* w = Rec(this, Kind::Combo);
    if (!w) return;
    Guard guard(w);
    Combo(w)->clear();
}

int CComboBox::GetCount() const {
    Wnd* w = Rec(this, Kind::Combo);
    return w ? Combo(w)->count() : CB_ERR;
}

int CComboBox::GetCurSel() const {
    Wnd* w = Rec(this, Kind::Combo);
    return w ? Combo(w)->currentIndex() : CB_ERR;
}

int CComboBox::SetCurSel(int nSelect) {
    Wnd* w = Rec(this, Kind::Combo);
    if (!w) return CB_ERR;
    QComboBox* combo = Combo(w);
    Guard guard(w);
    if (nSelect < 0 || nSelect >= combo->count()) {
        combo->setCurrentIndex(-1);
        return CB_ERR;
    }
    combo->setCurrentIndex(nSelect);
    return nSelect;
}

int CComboBox::FindString(int nStartAfter, LPCWSTR lpszString) const {
    Wnd* w = Rec(this, Kind::Combo);
    if (!w) return CB_ERR;
    int i = FindPrefix(ComboTexts(Combo(w)), nStartAfter, ToQ(lpszString));
    return i < 0 ? CB_ERR : i;
}

int CComboBox::SelectString(int nStartAfter, LPCWSTR lpszString) {
    int i = FindString(nStartAfter, lpszString);
    if (i < 0) return CB_ERR;
    SetCurSel(i);
    return i;
}

int CComboBox::GetLBText(int nIndex, LPWSTR lpszText) const {
    Wnd* w = Rec(this, Kind::Combo);
    if (!w || nIndex < 0 || nIndex >= Combo(w)->count()) return CB_ERR;
    return CopyOut(Combo(w)->itemText(nIndex), lpszText);
}

void CComboBox::GetLBText(int nIndex, CString& rString) const {
    Wnd* w = Rec(this, Kind::Combo);
    rString.Empty();
    if (!w || nIndex < 0 || nIndex >= Combo(w)->count()) return;
    std::u16string s = FromQ(Combo(w)->itemText(nIndex));
    rString = CString(s.data(), static_cast<int>(s.size()));
}

int CComboBox::GetLBTextLen(int nIndex) const {
    Wnd* w = Rec(this, Kind::Combo);
    if (!w || nIndex < 0 || nIndex >= Combo(w)->count()) return CB_ERR;
    return static_cast<int>(Combo(w)->itemText(nIndex).size());
}

DWORD_PTR CComboBox::GetItemData(int nIndex) const {
    Wnd* w = Rec(this, Kind::Combo);
    if (!w || nIndex < 0 || nIndex >= Combo(w)->count()) return static_cast<DWORD_PTR>(CB_ERR);
    return static_cast<DWORD_PTR>(Combo(w)->itemData(nIndex, Qt::UserRole).toULongLong());
}

int CComboBox::SetItemData(int nIndex, DWORD_PTR dwItemData) {
    Wnd* w = Rec(this, Kind::Combo);
    if (!w || nIndex < 0 || nIndex >= Combo(w)->count()) return CB_ERR;
    Combo(w)->setItemData(nIndex, QVariant::fromValue<qulonglong>(dwItemData), Qt::UserRole);
    return CB_OKAY;
}

void* CComboBox::GetItemDataPtr(int nIndex) const { return reinterpret_cast<void*>(GetItemData(nIndex)); }
int CComboBox::SetItemDataPtr(int nIndex, void* pData) { return SetItemData(nIndex, reinterpret_cast<DWORD_PTR>(pData)); }

// ---- CListBox ----

int CListBox::AddString(LPCWSTR lpszItem) {
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w) return LB_ERR;
    QListWidget* lb = List(w);
    QString text = ToQ(lpszItem);
    int index = (w->style & LBS_SORT) ? SortedPosition(ListTexts(lb), text) : lb->count();
    Guard guard(w);
    lb->insertItem(index, text);
    return index;
}

int CListBox::InsertString(int nIndex, LPCWSTR lpszItem) {
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w) return LB_ERR;
    QListWidget* lb = List(w);
    if (nIndex < 0) nIndex = lb->count();
    if (nIndex > lb->count()) return LB_ERR;
    Guard guard(w);
    lb->insertItem(nIndex, ToQ(lpszItem));
    return nIndex;
}

int CListBox::DeleteString(UINT nIndex) {
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w || static_cast<int>(nIndex) < 0 || static_cast<int>(nIndex) >= List(w)->count()) return LB_ERR;
    Guard guard(w);
    QListWidget* lb = List(w);
    // The platform leaves nothing selected when the selected item goes; the toolkit would pick the next.
    const bool wasSelected = lb->currentRow() == static_cast<int>(nIndex) || lb->item(static_cast<int>(nIndex))->isSelected();
    delete lb->takeItem(static_cast<int>(nIndex));
    if (wasSelected) {
        lb->clearSelection();
        lb->setCurrentRow(-1);
    }
    return lb->count();
}

void CListBox::ResetContent() {
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w) return;
    Guard guard(w);
    List(w)->clear();
}

int CListBox::GetCount() const {
    Wnd* w = Rec(this, Kind::ListBox);
    return w ? List(w)->count() : LB_ERR;
}

int CListBox::GetCurSel() const {
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w) return LB_ERR;
    QListWidget* lb = List(w);
    for (int i = 0; i < lb->count(); ++i)
        if (lb->item(i)->isSelected()) return i;
    return LB_ERR;
}

int CListBox::SetCurSel(int nSelect) {
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w) return LB_ERR;
    QListWidget* lb = List(w);
    Guard guard(w);
    if (nSelect == -1) {
        lb->clearSelection();
        return LB_ERR;
    }
    if (nSelect < 0 || nSelect >= lb->count()) return LB_ERR;
    lb->setCurrentRow(nSelect, QItemSelectionModel::ClearAndSelect);
    return nSelect;
}

int CListBox::FindString(int nStartAfter, LPCWSTR lpszItem) const {
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w) return LB_ERR;
    int i = FindPrefix(ListTexts(List(w)), nStartAfter, ToQ(lpszItem));
    return i < 0 ? LB_ERR : i;
}

int CListBox::SelectString(int nStartAfter, LPCWSTR lpszItem) {
    int i = FindString(nStartAfter, lpszItem);
    if (i < 0) return LB_ERR;
    SetCurSel(i);
    return i;
}

int CListBox::GetText(int nIndex, LPWSTR lpszBuffer) const {
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w || nIndex < 0 || nIndex >= List(w)->count()) return LB_ERR;
    return CopyOut(List(w)->item(nIndex)->text(), lpszBuffer);
}

void CListBox::GetText(int nIndex, CString& rString) const {
    Wnd* w = Rec(this, Kind::ListBox);
    rString.Empty();
    if (!w || nIndex < 0 || nIndex >= List(w)->count()) return;
    std::u16string s = FromQ(List(w)->item(nIndex)->text());
    rString = CString(s.data(), static_cast<int>(s.size()));
}

int CListBox::GetTextLen(int nIndex) const {
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w || nIndex < 0 || nIndex >= List(w)->count()) return LB_ERR;
    return static_cast<int>(List(w)->item(nIndex)->text().size());
}

DWORD_PTR CListBox::GetItemData(int nIndex) const {
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w || nIndex < 0 || nIndex >= List(w)->count()) return static_cast<DWORD_PTR>(LB_ERR);
    return static_cast<DWORD_PTR>(List(w)->item(nIndex)->data(Qt::UserRole).toULongLong());
}

int CListBox::SetItemData(int nIndex, DWORD_PTR dwItemData) {
    Wnd* w = Rec(this, Kind::ListBox);
    if (!w || nIndex < 0 || nIndex >= List(w)->count()) return LB_ERR;
    List(w)->item(nIndex)->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(dwItemData));
    return LB_OKAY;
}

void* CListBox::GetItemDataPtr(int nIndex) const { return reinterpret_cast<void*>(GetItemData(nIndex)); }
int CListBox::SetItemDataPtr(int nIndex, void* pData) { return SetItemData(nIndex, reinterpret_cast<DWORD_PTR>(pData)); }

// ---- CListCtrl ----

namespace {
Wnd* LV(const CWnd* wnd) { return Rec(wnd, Kind::ListView); }
bool ValidRow(Wnd* w, int n) { return w && n >= 0 && n < static_cast<int>(w->list->rows.size()); }
std::vector<int> Widths(Wnd* w) {
    std::vector<int> widths;
    for (size_t c = 0; c < w->list->columns.size(); ++c) widths.push_back(View(w)->header()->sectionSize(static_cast<int>(c)));
    return widths;
}
void RestoreWidths(Wnd* w, const std::vector<int>& widths) {
    for (size_t c = 0; c < widths.size(); ++c) View(w)->header()->resizeSection(static_cast<int>(c), widths[c]);
}
}  // namespace

int CListCtrl::InsertColumn(int nCol, LPCWSTR lpszColumnHeading, int nFormat, int nWidth, int) {
    Wnd* w = LV(this);
    if (!w || nCol < 0) return -1;
    ListModel* m = w->list;
    int index = std::min(nCol, static_cast<int>(m->columns.size()));
    Guard guard(w);
    m->InsertColumnAt(index, ListModel::Column{ToQ(lpszColumnHeading), nFormat & 0x3});
    View(w)->header()->resizeSection(index, nWidth >= 0 ? nWidth : 100);
    return index;
}

int CListCtrl::GetColumnWidth(int nCol) const {
    Wnd* w = LV(this);
    if (!w || nCol < 0 || nCol >= static_cast<int>(w->list->columns.size())) return 0;
    return View(w)->header()->sectionSize(nCol);
}

BOOL CListCtrl::SetColumnWidth(int nCol, int cx) {
    Wnd* w = LV(this);
    if (!w || nCol < 0 || nCol >= static_cast<int>(w->list->columns.size())) return FALSE;
    View(w)->header()->resizeSection(nCol, std::max(cx, 0));
    return TRUE;
}

int CListCtrl::GetColumnCount() const {
    Wnd* w = LV(this);
    return w ? static_cast<int>(w->list->columns.size()) : 0;
}

int CListCtrl::InsertItem(int nItem, LPCWSTR lpszItem) {
    Wnd* w = LV(this);
    if (!w || nItem < 0) return -1;
    ListModel* m = w->list;
    int index = std::min(nItem, static_cast<int>(m->rows.size()));
    ListModel::Row row;
    // Every column's slot from the start, so that SetItemText does not grow the row.
    row.texts.resize(std::max<size_t>(m->columns.size(), 1));
    row.texts[0] = ToQ(lpszItem);
    Guard guard(w);
    m->InsertRowAt(index, std::move(row));
    if (m->committed < static_cast<int>(m->rows.size())) ScheduleFlush(w);
    return index;
}

BOOL CListCtrl::DeleteItem(int nItem) {
    Wnd* w = LV(this);
    if (!ValidRow(w, nItem)) return FALSE;
    Guard guard(w);
    w->list->RemoveRowAt(nItem);
    SyncSelection(w);  // the view must not pick another row
    return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
    Wnd* w = LV(this);
    if (!w) return FALSE;
    Guard guard(w);
    std::vector<int> widths = Widths(w);
    w->list->Rebuild([w]() { w->list->rows.clear(); });
    RestoreWidths(w, widths);
    return TRUE;
}

int CListCtrl::GetItemCount() const {
    Wnd* w = LV(this);
    return w ? static_cast<int>(w->list->rows.size()) : 0;
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCWSTR lpszText) {
    Wnd* w = LV(this);
    if (!ValidRow(w, nItem) || nSubItem < 0) return FALSE;
    auto& texts = w->list->rows[static_cast<size_t>(nItem)].texts;
    if (static_cast<int>(texts.size()) <= nSubItem) texts.resize(static_cast<size_t>(nSubItem) + 1);
    texts[static_cast<size_t>(nSubItem)] = ToQ(lpszText);
    w->list->TextChanged(nItem, nSubItem);
    return TRUE;
}

CString CListCtrl::GetItemText(int nItem, int nSubItem) const {
    Wnd* w = LV(this);
    if (!ValidRow(w, nItem) || nSubItem < 0) return CString();
    const auto& texts = w->list->rows[static_cast<size_t>(nItem)].texts;
    if (nSubItem >= static_cast<int>(texts.size())) return CString();
    const QString& s = texts[static_cast<size_t>(nSubItem)];
    return CString(reinterpret_cast<const WCHAR*>(s.utf16()), static_cast<int>(s.size()));
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData) {
    Wnd* w = LV(this);
    if (!ValidRow(w, nItem)) return FALSE;
    w->list->rows[static_cast<size_t>(nItem)].data = dwData;
    return TRUE;
}

DWORD_PTR CListCtrl::GetItemData(int nItem) const {
    Wnd* w = LV(this);
    return ValidRow(w, nItem) ? w->list->rows[static_cast<size_t>(nItem)].data : 0;
}

DWORD CListCtrl::SetExtendedStyle(DWORD dwNewStyle) {
    Wnd* w = LV(this);
    if (!w) return 0;
    DWORD old = w->listExStyle;
    w->listExStyle = dwNewStyle;
    View(w)->setAllColumnsShowFocus(true);
    return old;
}

DWORD CListCtrl::GetExtendedStyle() const {
    Wnd* w = LV(this);
    return w ? w->listExStyle : 0;
}

BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
    Wnd* w = LV(this);
    if (!w || (nItem != -1 && !ValidRow(w, nItem))) return FALSE;
    ListModel* m = w->list;
    Guard guard(w);
    m->Flush();
    if (nMask & LVIS_SELECTED) {
        const bool select = nState & LVIS_SELECTED;
        if (nItem == -1) {
            for (auto& row : m->rows) row.selected = select && !(w->style & LVS_SINGLESEL);
        } else {
            // One selected item at a time in a single-selection list.
            if (select && (w->style & LVS_SINGLESEL))
                for (auto& row : m->rows) row.selected = false;
            m->rows[static_cast<size_t>(nItem)].selected = select;
        }
        SyncSelection(w);
    }
    if ((nMask & LVIS_FOCUSED) && nItem >= 0) {
        if (nState & LVIS_FOCUSED)
            View(w)->selectionModel()->setCurrentIndex(m->index(nItem, 0), QItemSelectionModel::NoUpdate);
        else if (View(w)->currentIndex().row() == nItem)
            View(w)->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    return TRUE;
}

UINT CListCtrl::GetItemState(int nItem, UINT nMask) const {
    Wnd* w = LV(this);
    if (!ValidRow(w, nItem)) return 0;
    UINT state = 0;
    if (w->list->rows[static_cast<size_t>(nItem)].selected) state |= LVIS_SELECTED;
    QModelIndex current = View(w)->currentIndex();
    if (current.isValid() && current.row() == nItem) state |= LVIS_FOCUSED;
    return state & nMask;
}

int CListCtrl::GetNextItem(int nItem, int nFlags) const {
    Wnd* w = LV(this);
    if (!w) return -1;
    const auto& rows = w->list->rows;
    int n = static_cast<int>(rows.size());
    if (nFlags & LVNI_FOCUSED) {
        QModelIndex current = View(w)->currentIndex();
        return current.isValid() && current.row() > nItem ? current.row() : -1;
    }
    for (int i = std::max(nItem + 1, 0); i < n; ++i)
        if (!(nFlags & LVNI_SELECTED) || rows[static_cast<size_t>(i)].selected) return i;
    return -1;
}

UINT CListCtrl::GetSelectedCount() const {
    Wnd* w = LV(this);
    if (!w) return 0;
    return static_cast<UINT>(std::count_if(w->list->rows.begin(), w->list->rows.end(), [](const auto& r) { return r.selected; }));
}

POSITION CListCtrl::GetFirstSelectedItemPosition() const {
    int i = GetNextItem(-1, LVNI_SELECTED);
    return i < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<intptr_t>(i) + 1);
}

int CListCtrl::GetNextSelectedItem(POSITION& pos) const {
    int i = static_cast<int>(reinterpret_cast<intptr_t>(pos)) - 1;
    int next = GetNextItem(i, LVNI_SELECTED);
    pos = next < 0 ? nullptr : reinterpret_cast<POSITION>(static_cast<intptr_t>(next) + 1);
    return i;
}

BOOL CListCtrl::EnsureVisible(int nItem, BOOL) {
    Wnd* w = LV(this);
    if (!ValidRow(w, nItem)) return FALSE;
    w->list->Flush();
    View(w)->scrollTo(w->list->index(nItem, 0), QAbstractItemView::EnsureVisible);
    return TRUE;
}

BOOL CListCtrl::SortItems(PFNLVCOMPARE pfnCompare, DWORD_PTR dwData) {
    Wnd* w = LV(this);
    if (!w || !pfnCompare) return FALSE;
    Guard guard(w);
    ListModel* m = w->list;
    m->Flush();
    std::vector<int> widths = Widths(w);
    // Sort the rows (their selection travels with them), then show the result in one go.
    m->Rebuild([&]() {
        std::stable_sort(m->rows.begin(), m->rows.end(), [&](const ListModel::Row& a, const ListModel::Row& b) {
            return pfnCompare(static_cast<LPARAM>(a.data), static_cast<LPARAM>(b.data), static_cast<LPARAM>(dwData)) < 0;
        });
    });
    RestoreWidths(w, widths);
    SyncSelection(w);
    return TRUE;
}

// ---- CTabCtrl ----

namespace {
Wnd* TC(const CWnd* wnd) { return Rec(wnd, Kind::Tab); }
}

LONG CTabCtrl::InsertItem(int nItem, LPCWSTR lpszItem) {
    Wnd* w = TC(this);
    if (!w || nItem < 0) return -1;
    QTabBar* bar = w->tab->bar;
    int index = std::min(nItem, bar->count());
    Guard guard(w);
    bar->insertTab(index, ToQ(lpszItem));
    if (bar->count() == 1)
        w->tabCurSel = 0;
    else if (w->tabCurSel >= index)
        ++w->tabCurSel;
    return index;
}

BOOL CTabCtrl::DeleteItem(int nItem) {
    Wnd* w = TC(this);
    if (!w || nItem < 0 || nItem >= w->tab->bar->count()) return FALSE;
    Guard guard(w);
    w->tab->bar->removeTab(nItem);
    if (w->tabCurSel == nItem)
        w->tabCurSel = -1;
    else if (w->tabCurSel > nItem)
        --w->tabCurSel;
    return TRUE;
}

BOOL CTabCtrl::DeleteAllItems() {
    Wnd* w = TC(this);
    if (!w) return FALSE;
    Guard guard(w);
    while (w->tab->bar->count() > 0) w->tab->bar->removeTab(0);
    w->tabCurSel = -1;
    return TRUE;
}

int CTabCtrl::GetItemCount() const {
    Wnd* w = TC(this);
    return w ? w->tab->bar->count() : 0;
}

int CTabCtrl::GetCurSel() const {
    Wnd* w = TC(this);
    return w ? w->tabCurSel : -1;
}

int CTabCtrl::SetCurSel(int nItem) {
    Wnd* w = TC(this);
    if (!w) return -1;
    int previous = w->tabCurSel;
    Guard guard(w);
    if (nItem < 0 || nItem >= w->tab->bar->count()) {
        w->tabCurSel = -1;
        return previous;
    }
    w->tab->bar->setCurrentIndex(nItem);
    w->tabCurSel = nItem;
    return previous;
}

void CTabCtrl::AdjustRect(BOOL bLarger, LPRECT lpRect) {
    Wnd* w = TC(this);
    if (!w || !lpRect) return;
    const int bar = w->tab->BarHeight();
    const int margin = 4;
    if (bLarger) {
        lpRect->left -= margin;
        lpRect->right += margin;
        lpRect->top -= bar + margin;
        lpRect->bottom += margin;
    } else {
        lpRect->left += margin;
        lpRect->right -= margin;
        lpRect->top += bar + margin;
        lpRect->bottom -= margin;
    }
}
