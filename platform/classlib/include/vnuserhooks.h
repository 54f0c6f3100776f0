// The class library's hooks for tests and the host's scripts: unattended message boxes and their
// answers, and a word when a dialog shows. The class library calls these itself; the user actions
// that drive its windows are in vnuser.h, a library of their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <vnwin32/windows.h>

namespace vnui {

struct MessageBoxRecord {
    std::u16string text;
    std::u16string caption;
    UINT type = 0;
    int result = 0;
    UINT ownerTemplate = 0;  // template id of the owner dialog, 0 when none
};

HWND ActiveModalDialog();            // the innermost modal dialog on show, or null
UINT DialogTemplateId(HWND dialog);  // 0 when not a template dialog

// Unattended mode: message boxes are not shown; each takes the next queued answer, else IDOK.
void SetUnattended(bool on);
bool IsUnattended();
void AnswerNextMessageBox(int result);
const std::vector<MessageBoxRecord>& MessageBoxes();
void ClearMessageBoxes();

// Runs action on the event loop once a modal dialog with that template is on show (once).
void OnNextModal(UINT templateId, std::function<void(HWND)> action);
// Drops the oldest answer still pending for that template; false when none was.
bool CancelNextModal(UINT templateId);
// Called whenever a dialog (modal or page) has been shown; for screenshots and scripts.
void SetDialogShownHook(std::function<void(HWND dialog, UINT templateId)> hook);

}  // namespace vnui
