// Helpers shared by the stand-in's implementation files; not part of the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vnwin32/utf.h>
#include <vnwin32/wintypes.h>

namespace vnwin32 {

size_t wideLength(const WCHAR* s);
std::u16string_view wideView(const WCHAR* s);

// A platform path (either separator) as a POSIX path, and back with backslashes.
std::string toPosixPath(const WCHAR* path);
std::u16string toPlatformPath(const std::string& posixPath);

// Upper-cases each UTF-16 unit: how names compare without regard to case.
std::u16string foldCase(std::u16string_view text);

// Environment lookup: exact name first, then ignoring case as the platform does.
std::optional<std::string> environmentValue(const std::string& name);

// Library loading shared by LoadLibraryW (counted) and COM activation (not counted).
HMODULE loadModule(const WCHAR* name, bool counted);
BOOL freeModule(HMODULE module, bool counted);

// The folders holding the hive databases, as the environment names them now: the user's hive in
// VN_REGISTRY_DIR or the user's data folder; the machine's in VN_REGISTRY_DIR, else
// VN_MACHINE_REGISTRY_DIR, else the system folder chosen at build time.
std::string registryFolder();
std::string machineRegistryFolder();

// CloseHandle on a registry transaction: rolls back what was not committed. False when the handle
// is not one.
bool closeRegistryTransaction(void* handle);
// CloseHandle on an event (event.cpp).
bool closeEvent(void* handle);

// Bumped on every registry write of this process, so cached settings are read again.
uint64_t registryGeneration();
// Changes whenever the hive (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE) may hold other data than at
// the last call, another process's commit included: settings read from it are read again then.
// HKEY_CLASSES_ROOT stands for both hives.
uint64_t registryChangeStamp(HKEY hive);
// Reads a REG_SZ / REG_EXPAND_SZ value; nothing when absent or of another type.
std::optional<std::u16string> registryReadText(HKEY root, const WCHAR* subKey, const WCHAR* valueName);

// Copies text into a caller's buffer of cch units with the platform's too-small convention
// (returns false when it does not fit; nothing is written then).
bool copyTerminated(std::u16string_view text, WCHAR* dst, size_t cch);

}  // namespace vnwin32
