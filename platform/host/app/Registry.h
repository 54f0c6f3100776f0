// The registry as scripts see it: keys written HKLM\... or HKCU\..., values shown as
// "<type> <size> <data>".
#pragma once

#include <string>

#include <vnwin32/windows.h>

#include "ScriptText.h"

namespace vnapp {

std::string RegistryValueText(const std::string& key, const std::string& value);
// reg add|delete with the arguments of the reg tool: /v name | /ve, /t type, /d data, /x hex, /f.
void RegInstruction(Args& args);
bool WriteRegistry(const std::string& key, const std::u16string& value, DWORD type, const std::string& bytes);
bool DeleteRegistryValue(const std::string& key, const std::u16string& value);
bool DeleteRegistryKey(const std::string& key);
std::string RegSzBytes(const std::u16string& text);

}  // namespace vnapp
