/*
 * Fills the page from a clone of the working database's security record, keeps the dependent
 * controls in step with the password box and settles the password when the main dialog is
 * confirmed. The opening text is set once at loading and serves as the reference for later
 * changes. The password text is refreshed from the box by ConfirmPassword, so that call has to
 * return true before GetPassword is used. HasNewPassword reads the box itself and can be asked
 * earlier.
 */
#include "PasswordTab.h"

#include <ComponentRef.h>
#include <HostApi.h>
#include <ModuleState.h>
#include <ResourceIds.h>
#include <SecurityClone.h>
#include <SecurityComponents.h>

#include "AdvancedOpt.h"
#include "ConfirmDlg.h"
#include "DialogSettings.h"

BEGIN_MESSAGE_MAP(CPasswordTab, CVnUiTabChildDialog)
    ON_EN_CHANGE(IDC_PASSWORD_EDIT, UpdateControlStates)
    ON_BN_CLICKED(IDC_ADVANCED_BUTTON, OnAdvanced)
END_MESSAGE_MAP()

CPasswordTab::CPasswordTab(CWnd* pParent, HINSTANCE hInstance) : CVnUiTabChildDialog(pParent, hInstance) {}

CPasswordTab::~CPasswordTab() = default;

void CPasswordTab::DoDataExchange(CDataExchange* pDX)
{
    CVnUiTabChildDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROVIDER_LABEL, m_providerLabel);
    DDX_Control(pDX, IDC_ADVANCED_BUTTON, m_advancedButton);
    DDX_Control(pDX, IDC_ENCRYPT_PROPS, m_encryptPropsCheck);
    DDX_Control(pDX, IDC_PASSWORD_EDIT, m_passwordEdit);
}

BOOL CPasswordTab::OnInitDialog()
{
    CKrUiBaseDialog::OnInitDialog();
    ApplyDialogSettings(*this, true);

    if (!LoadSecuritySettings())
        ShowDefaultProvider();
    // Without a stored password nothing is written to the box, so no change notification arrives
    // to set the dependent controls.
    UpdateControlStates();
    return TRUE;
}

void CPasswordTab::ShowDialogHelp()
{
    // Help on the page is the main dialog's help.
    if (CKrUiTabMainDialog* mainDialog = GetMainDialog())
        mainDialog->ShowDialogHelp();
}

bool CPasswordTab::LoadSecuritySettings()
{
    CSecurityClone clone = CSecurityClone::OfWorkingDatabase();
    if (!clone)
        return false;

    // A record can keep an old password after its data bit was cleared, as the main dialog's OK
    // leaves it. Testing the bit first keeps that password from coming back as the current one.
    if ((clone->flags & SECOPT_ENCRYPT_DATA) && clone->password && clone->password[0]) {
        m_passwordEdit.SetWindowText(clone->password);
        m_passwordText = clone->password;
        m_openingText = m_passwordText;
    }
    m_encryptPropsCheck.SetCheck((clone->flags & SECOPT_ENCRYPT_PROPS) ? BST_CHECKED : BST_UNCHECKED);
    if (clone->providerName && clone->providerName[0])
        m_providerLabel.SetWindowText(clone->providerName);
    else
        ShowDefaultProvider();

    clone.Dispose();
    return true;
}

bool CPasswordTab::ShowDefaultProvider()
{
    CComponentRef<IProviderCatalog> catalog;
    if (!catalog.Create(CLSID_ProviderCatalog, IID_IProviderCatalog))
        return false;

    ProviderInfo provider{};
    if (FAILED(catalog->GetDefaultProvider(&provider)))
        return false;
    // The provider's name, never its display name.
    m_providerLabel.SetWindowText(CString(provider.providerName));
    // Both strings are the caller's to free, the unused display name included.
    SysFreeString(provider.providerName);
    SysFreeString(provider.displayName);
    return true;
}

void CPasswordTab::UpdateControlStates()
{
    // The template's controls may report before they are bound.
    if (!m_passwordEdit.GetSafeHwnd() || !m_advancedButton.GetSafeHwnd() || !m_encryptPropsCheck.GetSafeHwnd())
        return;
    BOOL hasPassword = m_passwordEdit.GetWindowTextLength() > 0;
    m_advancedButton.EnableWindow(hasPassword);
    m_encryptPropsCheck.EnableWindow(hasPassword);
}

void CPasswordTab::OnAdvanced()
{
    CAdvancedOpt advanced(nullptr, nullptr);
    if (advanced.DoModal() == IDOK)
        m_providerLabel.SetWindowText(advanced.m_providerName);
}

bool CPasswordTab::ConfirmPassword()
{
    m_passwordEdit.GetWindowText(m_passwordText);

    if (!m_passwordText.IsEmpty()) {
        // The password the drawing is already encrypted with needs no second entry.
        bool confirmationNeeded = true;
        {
            // The inner block ends the clone's life before the modal confirmation opens.
            CSecurityClone clone = CSecurityClone::OfWorkingDatabase();
            // A null password turns into an empty CString, which cannot equal the non-empty text.
            if (clone && (clone->flags & SECOPT_ENCRYPT_DATA) && CString(clone->password) == m_passwordText)
                confirmationNeeded = false;
        }

        if (confirmationNeeded) {
            ConfirmDlg confirm(nullptr, nullptr);
            INT_PTR result = confirm.DoModal();
            if (confirm.GetConfirmText() != m_passwordText) {
                if (result == IDOK) {
                    // The typed text stays in the box for another try; only the cancel branch puts
                    // the opening text back.
                    MessageBox(ModuleString(IDS_MISMATCH), ModuleString(IDS_MISMATCH_CAPTION),
                               MB_OK | MB_ICONINFORMATION);
                } else if (result == IDCANCEL) {
                    // Cancelling the confirmation cancels the change, not the password: an emptied
                    // box would make the next OK remove the drawing's password.
                    m_passwordText = m_openingText;
                    m_passwordEdit.SetWindowText(m_openingText);
                }
                m_passwordEdit.SetSel(0, -1, FALSE);  // and scroll the caret into view
                m_passwordEdit.SetFocus();
                // False makes the main dialog's OnOK return before it stores anything.
                return false;
            }
        }
    }

    // Only a password that the page opened with can be removed.
    if (!m_openingText.IsEmpty() && m_passwordText.IsEmpty())
        MessageBox(ModuleString(IDS_PASSWORD_REMOVED), ModuleString(IDS_PASSWORD_REMOVED_CAPTION),
                   MB_OK | MB_ICONINFORMATION);
    return true;
}

CString CPasswordTab::GetPassword() const
{
    return m_passwordText;
}

// Compares the box and not m_passwordText, which may be out of date until ConfirmPassword runs.
// Letter case counts: with "abc" at opening, "ABC" is new, while an empty box is not.
bool CPasswordTab::HasNewPassword() const
{
    CString text;
    m_passwordEdit.GetWindowText(text);
    return !text.IsEmpty() && text != m_openingText;
}
