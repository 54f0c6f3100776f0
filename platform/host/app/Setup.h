// The host installation's set-up: component registration and their data file.
#pragma once

#include <string>

namespace vnapp {

enum class Component { Store, Catalog };
// DllRegisterServer of the component library in the program folder; false with a message.
bool RegisterComponent(const std::string& binDir, Component which, std::string& error);
void UnregisterComponent(Component which);
// Points DataFile (HKCU) at the file.
void SetComponentDataFile(const std::string& path);
// DataFile in neither hive: point the machine's at the demo data beside the program.
void EnsureComponentData(const std::string& binDir);

}  // namespace vnapp
