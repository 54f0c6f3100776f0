// The SECURITYOPTIONS command.
#include <SecOptDlg.h>

#include "ModuleState.h"
#include "ResourceHandleScope.h"

VN_EXPORT void VnSecOpt()
{
    // Templates and strings loaded without an explicit handle come from the resource module.
    CResourceHandleScope resources(s_resourceModule);
    CSecOptDlg dialog(nullptr, nullptr);
    dialog.DoModal();
}
