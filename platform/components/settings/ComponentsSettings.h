// The settings of Software\VnHost\Components: the user's value first, else the machine's, so that
// an administrator's value is the default each user may override.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vnwin32/windows.h>

namespace vncomp {

// A text value (REG_SZ, or REG_EXPAND_SZ expanded). A value of another type counts as absent, so
// that the other hive's value is used.
std::optional<std::u16string> ComponentsText(const OLECHAR* name);
// A REG_DWORD value, on the same terms.
std::optional<uint32_t> ComponentsDword(const OLECHAR* name);

}  // namespace vncomp
