// The script language's instructions, by name, in the groups that their files hold.
#pragma once

#include <map>
#include <string>

#include "ScriptText.h"

namespace vnapp {

class Session;

using Instruction = void (*)(Session&, Args&);
using InstructionTable = std::map<std::string, Instruction>;

// The host's and the drawing's set-up: record, reg, setvar, component, tsa, file, env, ...
const InstructionTable& SetupInstructions();
// What a person does to the innermost dialog: click, type, key, answer, dialog, shot, ...
const InstructionTable& UserActions();

}  // namespace vnapp
