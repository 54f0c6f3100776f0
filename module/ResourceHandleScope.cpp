/*
 * Swaps the module state's resource handle and later restores the saved one, so nested scopes must
 * end in reverse order.
 */
#include "ResourceHandleScope.h"

CResourceHandleScope::CResourceHandleScope(HINSTANCE resource) : m_saved(AfxGetModuleState()->m_hCurrentResourceHandle)
{
    AfxGetModuleState()->m_hCurrentResourceHandle = resource;
}

CResourceHandleScope::~CResourceHandleScope()
{
    AfxGetModuleState()->m_hCurrentResourceHandle = m_saved;
}
