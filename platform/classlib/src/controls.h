// What the control files share: their make-functions and the guard of the program's own changes.
#pragma once

#include "internal.h"

namespace vncl {

// One make-function per window class: the widget, its record and its signals wired to the
// platform's notifications. CreateControl then places it and sets what every control shares.
Wnd* NewControl(Kind kind, QWidget* widget, Wnd* dialog, const VNDLGITEM& item);
Wnd* MakeButton(Wnd* dialog, const VNDLGITEM& item);
Wnd* MakeEdit(Wnd* dialog, const VNDLGITEM& item);
Wnd* MakeComboBox(Wnd* dialog, const VNDLGITEM& item);
Wnd* MakeListBox(Wnd* dialog, const VNDLGITEM& item);
Wnd* MakeListView(Wnd* dialog, const VNDLGITEM& item);
Wnd* MakeTabControl(Wnd* dialog, const VNDLGITEM& item);

// The focus, show and paint watcher, for widgets inside a control that take the focus themselves.
QObject* Watcher();

// A control of the given kind, or null.
inline Wnd* Rec(const CWnd* wnd, Kind kind)
{
    Wnd* w = FromHwnd(wnd->m_hWnd);
    return w && w->kind == kind && w->widget ? w : nullptr;
}
// Marks the program's own changes, which notify nobody.
struct Guard {
    explicit Guard(Wnd* w) : w(w) { ++w->programmatic; }
    ~Guard()
    {
        if (Live(w))
            --w->programmatic;
    }
    static bool Live(Wnd* w) { return FromHwnd(ToHwnd(w)) != nullptr; }
    Wnd* w;
};

}  // namespace vncl
