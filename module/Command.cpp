// The SECURITYOPTIONS command.
#include <SecOptDlg.h>

#include "ModuleState.h"

CResourceHandleScope::CResourceHandleScope(HINSTANCE resource) : m_saved(AfxGetModuleState()->m_hCurrentResourceHandle)
{
    AfxGetModuleState()->m_hCurrentResourceHandle = resource;
}

CResourceHandleScope::~CResourceHandleScope()
{
    AfxGetModuleState()->m_hCurrentResourceHandle = m_saved;
}

VN_EXPORT void VnSecOpt()
{
    // Templates and strings loaded without an explicit handle come from the resource module.
    CResourceHandleScope resources(s_resourceModule);
    CSecOptDlg dialog(nullptr, nullptr);
    dialog.DoModal();
}
