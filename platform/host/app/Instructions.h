// The pieces of the script language that its instructions share across their files.
#pragma once

#include <string>

#include <vnwin32/windows.h>

#include "ScriptText.h"

namespace vnapp {

class Session;

// setup instructions
bool PresentAbsent(Args& args, const char* what);
void RecordInstruction(Args& args);
void SetvarInstruction(Args& args);
void FileInstruction(Session&, Args& args);
void ComponentInstruction(Session& session, Args& args);
void TsaInstruction(Session& session, Args& args);

// user actions
// The session whose instruction runs, for the hints of a failed action.
extern thread_local Session* t_session;
void Act(bool ok, HWND h, const std::string& name, const char* action);
int SelectIndex(HWND h, const std::string& which);
struct KeyPress {
    int vk = 0;
    unsigned modifiers = 0;
};
KeyPress KeyCode(const std::string& name);
int AnswerCode(const std::string& word);
void WaitForDialog(UINT wanted, bool none);
HWND TabControl(Args& args);

}  // namespace vnapp
