// Acting on windows as a user would, and reading their state: for tests and for the host's scripts.
// Actions go through real input events, so they notify exactly as a user's would. A library of its
// own, for programs and tests: the class library that modules load keeps only its hooks (vnuserhooks.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <vnuserhooks.h>
#include <vnwin32/windows.h>

class QWidget;

namespace vnui {

// Creates the application (the widget toolkit's and the class library's CWinApp) once per process.
// Without a display it runs offscreen.
void InitApplication(int& argc, char** argv);

struct ControlState {
    std::u16string windowClass;  // u"BUTTON", u"EDIT", ...
    std::u16string text;
    bool exists = false;
    bool enabled = false;
    bool visible = false;
    bool focused = false;
    int checked = 0;                      // buttons: BST_*
    std::vector<std::u16string> items;    // combo/list box texts; list view rows, columns joined by '\t'
    std::vector<int> selection;           // selected indexes
    std::vector<std::u16string> columns;  // list view headers
    std::vector<int> columnWidths;
    COLORREF textColor = 0;     // effective text colour
    int limit = 0;              // edit boxes: text limit
    bool password = false;      // edit boxes: masked
    std::u16string toolTip;     // the tip shown while the pointer rests on it
    RECT rect{};                // in the client coordinates of its top-level window
    unsigned clippedSides = 0;  // sides that a parent (page, tab control, dialog) cuts off
};

// Bits of ControlState::clippedSides.
enum ClippedSide : unsigned { ClippedLeft = 1, ClippedTop = 2, ClippedRight = 4, ClippedBottom = 8 };

// Windows
HWND FindControl(HWND dialog, int id);  // searches child dialogs (tab pages) too; visible ones first
HWND FocusWindow();
// Every control of the dialog in template order, those of its pages (shown or not) included.
std::vector<HWND> DialogControls(HWND dialog);
ControlState GetControlState(HWND control);
// ControlState::items.size() without reading the items: a check of a long list's length reads no text.
size_t GetItemCount(HWND control);

// User actions; false when the control cannot take the action (missing, disabled, wrong kind).
bool UserType(HWND control, const std::u16string& text);  // focuses it, then types at the end
bool UserClear(HWND control);                             // focuses it, selects all, deletes
bool UserClick(HWND control);
bool UserSelect(HWND control, int index);  // -1: none (list view: clears selection)
bool UserColumnClick(HWND listView, int column);
bool UserSwitchTab(HWND tabControl, int index);
bool UserFocus(HWND control);
// Modifier keys held down during a UserKey press.
enum KeyModifier : unsigned { KeyShift = 1, KeyControl = 2, KeyAlt = 4 };
bool UserKey(HWND window, int virtualKey, unsigned modifiers = 0);  // VK_F1, VK_RETURN, VK_TAB, VK_NEXT, ...

// The toolkit's widget behind a window, for a program that adds toolkit parts of its own (a menu bar).
QWidget* WidgetOf(HWND window);

// Adds lines at the end of a multi-line edit box without laying out what it shows already, keeping
// at most maxLines (the oldest go first); the view follows the end. False when it is no such box.
bool AppendLines(HWND edit, const std::u16string& lines, int maxLines);

// Writes a PNG of the window.
bool SaveScreenshot(HWND window, const std::u16string& path);
// The same for the window that takes input now when it is none of the class library's (a message
// box, the host's own dialogs): the modal one on show, else the active one. False when there is none.
bool SaveActiveWindowScreenshot(const std::u16string& path);

// Processes events until cond() holds or the time runs out; true when it held.
bool ProcessEventsUntil(const std::function<bool()>& cond, int timeoutMs);
void ProcessEvents();

}  // namespace vnui
