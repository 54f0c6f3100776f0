/*
 * Asks for the password again and copies what was typed into m_confirmText on OK, so that
 * GetConfirmText does not need the edit control. Leaving the dialog without OK leaves
 * m_confirmText as it was.
 */
#include "ConfirmDlg.h"

#include <HostApi.h>
#include <ModuleState.h>
#include <ResourceIds.h>

#include "DialogSettings.h"

BEGIN_MESSAGE_MAP(ConfirmDlg, CVnUiDialog)
END_MESSAGE_MAP()

ConfirmDlg::ConfirmDlg(CWnd* pParent, HINSTANCE hInstance) : CVnUiDialog(IDD_CONFIRM_PASSWORD, pParent, hInstance) {}

ConfirmDlg::~ConfirmDlg() = default;

void ConfirmDlg::DoDataExchange(CDataExchange* pDX)
{
    CVnUiDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_CONFIRM_EDIT, m_confirmEdit);
}

BOOL ConfirmDlg::OnInitDialog()
{
    CVnUiDialog::OnInitDialog();
    ApplyDialogSettings(*this, true);
    return TRUE;
}

void ConfirmDlg::OnOK()
{
    // Only collected here; the Password page compares it.
    m_confirmEdit.GetWindowText(m_confirmText);
    // Comes last, so that the text is read while the edit control still exists.
    CVnUiDialog::OnOK();
}

void ConfirmDlg::ShowDialogHelp()
{
    vnedHelp(nullptr, u"SecurityOptions_ConfirmPasswordDialog", 0);
}

CString ConfirmDlg::GetConfirmText() const
{
    return m_confirmText;
}
