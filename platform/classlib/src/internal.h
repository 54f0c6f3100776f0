// The window records behind HWND, shared by the implementation files of the class library.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <afxcmn.h>
#include <afxwin.h>

// What the user-action automation, a library of its own, reaches in here: the records and the
// state of the controls. Everything else stays hidden from the modules that load this library.
#define VNCL_AUTOMATION __attribute__((visibility("default")))

namespace vncl {

enum class Kind {
    Dialog,
    Page,
    PushButton,
    CheckBox,
    RadioButton,
    GroupBox,
    Edit,
    MultiEdit,
    Static,
    Combo,
    ListBox,
    ListView,
    Tab,
    Other
};

class ListModel;
class TabWidget;

// One window. HWND is a pointer to this record; the record lives as long as its widget.
struct Wnd {
    Kind kind = Kind::Other;
    std::u16string windowClass;
    QPointer<QWidget> widget;
    Wnd* parent = nullptr;  // the parent window (a control's dialog, a page's parent)
    Wnd* owner = nullptr;   // the owner of a top-level dialog
    std::vector<Wnd*> children;
    CWnd* permanent = nullptr;
    CWnd* temporary = nullptr;
    int id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    bool dying = false;

    // Dialogs
    UINT templateId = 0;
    int baseX = 8, baseY = 16;  // dialog base units of the template's font
    bool modalRunning = false;
    bool endRequested = false;
    int endResult = 0;

    // Controls
    std::u16string text;   // static text as given (with its '&')
    int limit = 30000;     // edit boxes
    int programmatic = 0;  // > 0 while the program changes the control
    bool inColorQuery = false;
    bool focusNotified = false;
    std::optional<COLORREF> appliedColor;
    ListModel* list = nullptr;  // list view
    DWORD listExStyle = 0;
    TabWidget* tab = nullptr;  // tab control
    int tabCurSel = -1;
};

VNCL_AUTOMATION Wnd* FromHwnd(HWND h);  // null when h is not a live window
inline HWND ToHwnd(Wnd* w)
{
    return reinterpret_cast<HWND>(w);
}
VNCL_AUTOMATION Wnd* RecordOf(
    const QWidget* widget);  // the record of this widget or of its nearest ancestor that has one
Wnd* NewRecord(Kind kind, QWidget* widget, Wnd* parent);
Wnd* DialogOf(Wnd* w);  // the nearest dialog or page at or above w

VNCL_AUTOMATION QString ToQ(const std::u16string& s);
QString ToQ(const WCHAR* s);
VNCL_AUTOMATION std::u16string FromQ(const QString& s);
VNCL_AUTOMATION COLORREF ToColorRef(const QColor& c);

// Notifications, as a control sends them to its parent (after its own OnChildNotify).
void SendCommandNotify(Wnd* control, UINT code);
LRESULT SendNotify(Wnd* control, NMHDR* header);
void SendSimpleNotify(Wnd* control, UINT code);
// Asks the parent's colour hook and applies the answer to the control's text colour.
void QueryColor(Wnd* control);
// WM_DESTROY for the window and all below it, then the widgets go.
void DestroyTree(Wnd* w);

// A control from one template item, as a child of the dialog or page.
Wnd* CreateControl(Wnd* dialog, const VNDLGITEM& item);
// Focus, show, enable and paint of a control: its notifications and the colour question.
void WatchControl(QWidget* widget);

// Dialog construction from a template.
const VNDLGTEMPLATE* FindTemplate(HINSTANCE instance, UINT id);
void BuildControls(Wnd* dialog, const VNDLGTEMPLATE* tpl);
void ComputeBaseUnits(Wnd* dialog, const QFont& font);
QRect MapDialogUnits(const Wnd* dialog, int x, int y, int cx, int cy);
// value * numerator / denominator, rounded to the nearest as the platform's MulDiv does.
inline int MulDivRound(int value, int numerator, int denominator)
{
    long long p = static_cast<long long>(value) * numerator;
    return static_cast<int>(p >= 0 ? (p + denominator / 2) / denominator : -((-p + denominator / 2) / denominator));
}
void NotifyDialogShown(Wnd* dialog);

// Gives the window back the activation (and so its focus) when a modal window above it has gone,
// as the platform does for an owner; without a window manager nobody else does.
void ReactivateWindow(QWidget* window);

// Modal dialogs on show, innermost last.
std::vector<Wnd*>& ModalStack();

// Text of a control as the platform sees it.
VNCL_AUTOMATION std::u16string GetText(Wnd* w);
// A static's text as shown: a single '&' marks the mnemonic and is dropped, "&&" shows one '&'.
QString WithoutPrefix(const std::u16string& text);
void SetText(Wnd* w, const std::u16string& text);

// List view operations that the user-action layer needs.
void ListFlush(Wnd* w);
VNCL_AUTOMATION int ListRowCount(Wnd* w);
VNCL_AUTOMATION QRect ListRowRect(Wnd* w, int row);
VNCL_AUTOMATION void ListItems(Wnd* w, std::vector<std::u16string>& items, std::vector<int>& selection,
                               std::vector<std::u16string>& columns, std::vector<int>& widths);
VNCL_AUTOMATION QWidget* TabBarOf(Wnd* w);
// A switch of the tab control as the user makes it: TCN_SELCHANGING (which may refuse), then
// TCN_SELCHANGE. False when nothing changed.
bool SwitchTabAsUser(Wnd* tab, int index);

struct ExchangeFailure {};

}  // namespace vncl
