#include "SecOptDlg.h"

#include <ComponentRef.h>
#include <HostApi.h>
#include <ModuleState.h>
#include <OwnedStrings.h>
#include <ProfileStore.h>
#include <ResourceIds.h>
#include <SecurityClone.h>
#include <SecurityComponents.h>

#include "DialogSettings.h"

namespace {

// Gives the pointer kept in the item's data, not a copy, so it must be used while the list's
// records still exist. Null when nothing is selected.
const DigitalIdEntry* FirstSelectedEntry(const CListCtrl& list)
{
    POSITION pos = list.GetFirstSelectedItemPosition();
    if (!pos)
        return nullptr;
    int item = list.GetNextSelectedItem(pos);
    if (item < 0)
        return nullptr;
    return reinterpret_cast<const DigitalIdEntry*>(list.GetItemData(item));
}

}  // namespace

BEGIN_MESSAGE_MAP(CSecOptDlg, CVnUiTabMainDialog)
    ON_COMMAND(ID_HELP, ShowDialogHelp)
    ON_NOTIFY(TCN_SELCHANGE, IDC_MAIN_TAB, OnTabSelChange)
END_MESSAGE_MAP()

CSecOptDlg::CSecOptDlg(CWnd* pParent, HINSTANCE hInstance)
    : CVnUiTabMainDialog(IDD_SECURITY_OPTIONS, pParent, hInstance), m_passwordTab(nullptr, nullptr),
      m_digSigTab(nullptr, nullptr)
{
}

CSecOptDlg::~CSecOptDlg() = default;

void CSecOptDlg::DoDataExchange(CDataExchange* pDX)
{
    CVnUiTabMainDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_MAIN_TAB, m_tabControl);
}

BOOL CSecOptDlg::OnInitDialog()
{
    // The framework keeps the dialog data under this name, so it must be known before it starts.
    SetDialogName(u"VnSecOpt");
    CKrUiBaseDialog::OnInitDialog();
    ApplyDialogSettings(*this, false);

    if (!IsEncryptionAllowed()) {
        m_encryptionAllowed = false;
    } else {
        VnDbHostApplicationServices* services = vndbHostApplicationServices();
        if (services && services->productKind() == 3) {
            VnDbInternalServices* internal = services->internalServices();
            if (internal) {
                auto setting = reinterpret_cast<VnInternalSettingFn>(internal->getFunction(95));
                if (setting) {
                    const WCHAR* text = setting(232);
                    if (text && _wcsicmp(text, u"Off") == 0)
                        m_encryptionAllowed = false;
                }
            }
        }
    }

    m_digSigTab.m_pMainDialog = this;
    m_digitalIdsAvailable = HasDigitalIds();

    if (m_encryptionAllowed)
        m_tabControl.AddTab(0, ModuleString(IDS_TAB_PASSWORD), IDD_PASSWORD_TAB, &m_passwordTab);
    m_tabControl.AddTab(m_encryptionAllowed ? 1 : 0, ModuleString(IDS_TAB_DIGSIG), IDD_DIGSIG_TAB, &m_digSigTab);
    m_digitalIdListing.Close();  // the page has listed what it needed, or was disabled

    if (m_encryptionAllowed) {
        DWORD stored = 0;
        if (!GetDialogData(u"LastActiveTab", stored))
            stored = 0;
        m_lastActiveTab = static_cast<int32_t>(stored);
        m_tabControl.SetActiveTab(m_lastActiveTab);
        if (m_lastActiveTab == 0)
            m_passwordTab.m_passwordEdit.SetFocus();
    }

    // Shown at opening only when the Digital signatures page is the one on show.
    if ((!m_encryptionAllowed || m_lastActiveTab == 1) && !m_digitalIdsAvailable && m_showDigitalIdNotice)
        ShowDigitalIdNotice();

    GetColumnSizes(m_digSigTab.m_digitalIdList);
    return TRUE;
}

bool CSecOptDlg::IsEncryptionAllowed()
{
    VnDbHostApplicationServices* services = vndbHostApplicationServices();
    if (!services)
        return false;
    CString keyPath(services->getMachineRegistryProductKey());
    keyPath += u"\\Applications\\VnSecOpt";

    // A policy that could not be read is not the same as no policy: the user is told.
    const auto checkRead = [this](LSTATUS status) {
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            MessageBox(ModuleString(IDS_POLICY_UNREADABLE), ModuleString(IDS_POLICY_UNREADABLE_CAPTION),
                       MB_OK | MB_ICONWARNING);
    };
    CKrUiRegistryAccess key(HKEY_LOCAL_MACHINE, keyPath);
    if (!key.IsOpen()) {
        checkRead(key.GetLastStatus());
        return false;
    }
    // Machine policy: only the exact text "1" allows encryption.
    CString value = key.GetString(u"AllowEncryption");
    checkRead(key.GetLastStatus());
    return !value.IsEmpty() && value == u"1";
}

bool CSecOptDlg::HasDigitalIds()
{
    // The page lists from this same enumeration, so the store is asked once per opening and an ID is
    // checked once; the answer needs no more than the first usable ID.
    if (!m_digitalIdListing.Create())
        return false;
    m_digitalIdListing.Enumerate();  // a failed enumeration counts as none
    return m_digitalIdListing.AnyUsable();
}

void CSecOptDlg::ShowDigitalIdNotice()
{
    KrTaskDialog notice;
    if (notice.LoadFromFile(u"/VnTaskDialogs;component/TaskDialogs.xaml", u"VnSignApp.DigitalIDNotAvailable", nullptr,
                            1)) {
        HWND owner = nullptr;
        CWinThread* thread = AfxGetThread();
        // Without a main window the notice is shown with a null owner.
        if (thread && thread->m_pMainWnd)
            owner = thread->m_pMainWnd->GetSafeHwnd();
        if (notice.ShowDialog(owner) == 1001) {
            CString target = ModuleString(IDS_NOTICE_LINK_TARGET);
            ShellExecuteW(nullptr, u"open", target, nullptr, nullptr, SW_SHOW);
        }
    }
    // Once per run, whether or not the definition could be shown.
    m_showDigitalIdNotice = false;
}

void CSecOptDlg::OnTabSelChange(NMHDR* /*pNMHDR*/, LRESULT* pResult)
{
    m_lastActiveTab = m_tabControl.GetActiveTab();
    if (m_lastActiveTab == 1 && !m_digitalIdsAvailable && m_showDigitalIdNotice)
        ShowDigitalIdNotice();
    if (pResult)
        *pResult = 0;
}

void CSecOptDlg::OnOK()
{
    CSecurityClone clone = CSecurityClone::OfWorkingDatabase();
    VnDbDatabase* database = clone.database();
    if (!database)
        return;

    // Starting from the present settings means that a field no branch below changes is written
    // back as it was.
    SecurityParams record = WorkingRecord(clone, 0);

    // The catalogue only names a provider for a new password; without it the rest is still stored.
    CComponentRef<IProviderCatalog> catalog;
    const bool haveCatalog = catalog.Create(CLSID_ProviderCatalog, IID_IProviderCatalog);

    // Everything allocated for the record, and the default provider's two strings.
    COwnedStrings owned;
    ProviderInfo defaultProvider{};
    bool haveDefault = haveCatalog && SUCCEEDED(catalog->GetDefaultProvider(&defaultProvider));
    if (haveDefault) {
        // Adopted at once, so the record can point straight at the provider name without a copy
        // and each early return below leaves the strings with an owner.
        owned.Adopt(defaultProvider.providerName);
        owned.Adopt(defaultProvider.displayName);
    }

    if (m_encryptionAllowed) {
        // ConfirmPassword moves the focus into the password box, so the box's page has to be the
        // one on show.
        m_tabControl.SetActiveTab(0);
        // A provider already named in the record needs no catalogue, and a box unchanged since
        // opening or empty brings no new password, so either case goes on.
        if (!haveCatalog && !record.providerName && m_passwordTab.HasNewPassword()) {
            // Asked before any confirmation: the password could not be stored with a provider anyway.
            m_passwordTab.MessageBox(ModuleString(IDS_NO_PROVIDER), ModuleString(IDS_TAB_PASSWORD),
                                     MB_OK | MB_ICONWARNING);
            return;
        }
        if (!m_passwordTab.ConfirmPassword())
            return;
        m_password = m_passwordTab.GetPassword();
        if (m_password.IsEmpty()) {
            // The old password and the properties bit stay in the record.
            record.flags &= ~SECOPT_ENCRYPT_DATA;
        } else {
            record.flags |= SECOPT_ENCRYPT_DATA;
            if (m_passwordTab.m_encryptPropsCheck.GetCheck() != BST_UNCHECKED)
                record.flags |= SECOPT_ENCRYPT_PROPS;
            else
                record.flags &= ~SECOPT_ENCRYPT_PROPS;
            record.password = owned.Add(m_password);
            // A provider already in the record is kept. Otherwise type, name, algorithm and key
            // length are taken together, so that they describe one and the same provider.
            if (!record.providerName && haveDefault) {
                record.providerType = defaultProvider.providerType;
                record.providerName = defaultProvider.providerName;
                record.algorithmId = defaultProvider.algorithmId;
                record.keyLength = static_cast<uint32_t>(defaultProvider.defaultKeyLength);
            }
        }
    }

    if (!m_digitalIdsAvailable) {
        // The page is disabled and shows none of the drawing's signature settings, so it keeps them
        // all: a drawing signed elsewhere stays signed when it is opened here without the digital ID.
    } else if (m_digSigTab.m_attachSignatureCheck.GetCheck() != BST_UNCHECKED) {
        record.flags |= SECOPT_SIGN_DATA;

        CComboBox& servers = m_digSigTab.m_timeServerCombo;
        int selected = servers.GetCurSel();
        // The first entry clears only the bit and leaves the stored server name alone. The
        // no-server entry sets the bit with a null name, and an entry from the list file stores
        // its whole text.
        if (selected == CDigSigTab::kTimeStampNone) {
            record.flags &= ~SECOPT_ADD_TIMESTAMP;
        } else {
            record.flags |= SECOPT_ADD_TIMESTAMP;
            if (selected == CDigSigTab::kTimeStampNoServer) {
                record.timeServer = nullptr;
            } else {
                CString entry;
                // GetCurSel gives -1 when nothing is selected, and GetLBText must not be asked for
                // such an index.
                if (selected >= 0 && selected < servers.GetCount())
                    servers.GetLBText(selected, entry);
                record.timeServer = owned.Add(entry);
            }
        }

        // Without a selection the three certificate fields keep the record's values.
        if (const DigitalIdEntry* id = FirstSelectedEntry(m_digSigTab.m_digitalIdList)) {
            record.certSubject = owned.Add(id->subject);
            record.certIssuer = owned.Add(id->issuer);
            record.certSerialNumber = owned.Add(id->serialNumber);
        }

        // A box that holds the hint text, in any letter case, counts as empty, and the record's
        // earlier comment is then cleared.
        CString comment;
        m_digSigTab.m_commentEdit.GetWindowText(comment);
        CString hint = ModuleString(IDS_COMMENT_HINT);
        if (!comment.IsEmpty() && comment.CompareNoCase(hint) != 0)
            record.comment = owned.Add(comment);
        else
            record.comment = nullptr;
    } else {
        // Only the bit goes; the certificate, time server and comment stay in the record.
        record.flags &= ~SECOPT_SIGN_DATA;
    }

    database->setSecurityParams(&record, true);

    ResultBuffer fieldEval{};
    fieldEval.next = nullptr;
    fieldEval.typeCode = RTSHORT;
    fieldEval.resval.rint = 0;
    vnedSetVar(u"FIELDEVAL", &fieldEval);

    // The record shares the clone's strings, so the clone goes only after the database has copied it.
    owned.FreeAll();
    catalog.Release();
    clone.Dispose();

    // Reached only once the record has been handed over, so an early return leaves the remembered
    // page and ID untouched.
    SaveDialogState();
    CVnUiTabMainDialog::OnOK();
}

void CSecOptDlg::SaveDialogState()
{
    // The value borrows the entry's string, which has to live until the write returns. Without a
    // selection nothing is written here.
    if (const DigitalIdEntry* id = FirstSelectedEntry(m_digSigTab.m_digitalIdList)) {
        ProfileValue value{};
        value.kind = PROFILE_STR;
        value.text = const_cast<WCHAR*>(id->serialNumber.GetString());  // only read by the store
        WriteProfileValue(&value);
    }
    SetDialogData(u"LastActiveTab", static_cast<DWORD>(m_lastActiveTab));
}

void CSecOptDlg::ShowDialogHelp()
{
    CString topic = ModuleString(IDS_HELP_SECURITY_OPTIONS);
    vnedHelp(nullptr, topic, 0);
}
