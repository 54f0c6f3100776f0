// The host installation's set-up: component registration and their data file.
#pragma once

#include <string>

namespace vnapp {

class Session;

enum class Component { Store, Catalog };
// The simulated components read the data file; the real ones the user's NSS database and OpenSSL.
enum class Implementation { Simulated, Real };

// The user's settings of the components (DataFile, CertificateDatabase).
inline constexpr char kComponentKey[] = "HKCU\\Software\\VnHost\\Components";
// The class's registration key in the hive ("HKLM" or "HKCU").
std::string ClsidKey(Component which, const char* hive = "HKLM");
Implementation ChosenImplementation();

// Registers both classes to one implementation and remembers it as the one chosen last. The
// simulated libraries register themselves (machine); the real ones get user registrations
// (HKCU Software\Classes, which take precedence) of their files in the program folder, whether or
// not those exist. False with a message when a registration failed.
bool UseComponents(const std::string& binDir, Implementation which, std::string& error);
// Registers the library of the implementation chosen last for one class; false with a message.
bool RegisterComponent(const std::string& binDir, Component which, std::string& error);
void UnregisterComponent(Component which);
// Points DataFile (HKCU) at the file.
void SetComponentDataFile(const std::string& path);
// DataFile in neither hive: point the machine's at the demo data beside the program.
void EnsureComponentData(const std::string& binDir);

// DIGITALIDS: every ID the registered store lists, with what CheckDigitalId says of it.
void PrintDigitalIds(Session& session);

}  // namespace vnapp
