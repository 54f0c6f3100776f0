// What print shows and expect checks.
#pragma once

#include <string>

#include <SecurityParams.h>

#include "Session.h"

namespace vnapp {

void PrintInstruction(Session& session, Args& args);
void ExpectInstruction(Session& session, Args& args);
// The record as one line of JSON; the password shows only whether it is set and its length.
std::string RecordJson(const SecurityParams* record);
// A control named "<id>" or "<page template>/<id>" in the innermost modal dialog.
HWND ResolveControl(Session& session, const std::string& name);
HWND InnermostDialog();
std::string CountsText();

}  // namespace vnapp
