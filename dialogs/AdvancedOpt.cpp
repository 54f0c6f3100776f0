#include "AdvancedOpt.h"

#include <ComponentRef.h>
#include <HostApi.h>
#include <ModuleState.h>
#include <OwnedStrings.h>
#include <ResourceIds.h>
#include <SecurityClone.h>
#include <SecurityComponents.h>

#include "DialogSettings.h"

BEGIN_MESSAGE_MAP(CAdvancedOpt, CVnUiDialog)
    ON_COMMAND(ID_HELP, ShowDialogHelp)
    ON_LBN_SELCHANGE(IDC_PROVIDER_LIST, FillKeyLengths)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CAdvancedOpt::CAdvancedOpt(CWnd* pParent, HINSTANCE hInstance) : CVnUiDialog(IDD_ADVANCED_OPTIONS, pParent, hInstance)
{
}

CAdvancedOpt::~CAdvancedOpt() = default;

void CAdvancedOpt::DoDataExchange(CDataExchange* pDX)
{
    CVnUiDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROVIDER_LIST, m_providerList);
    DDX_Control(pDX, IDC_KEY_LENGTH_COMBO, m_keyLengthCombo);
}

BOOL CAdvancedOpt::OnInitDialog()
{
    CVnUiDialog::OnInitDialog();
    ApplyDialogSettings(*this, true);

    FillProviderList();
    // The first key-length fill looks for the drawing's provider.
    m_initialising = true;
    FillKeyLengths();
    SelectCurrentSettings();

    if (CWnd* note = GetDlgItem(IDC_ADVANCED_NOTE)) {
        // Through the current resource handle, which is the resource module while the command runs.
        CString text;
        text.LoadString(IDS_ADVANCED_NOTE);
        note->SetWindowText(text);
    }
    return TRUE;
}

bool CAdvancedOpt::FillProviderList()
{
    CComponentRef<IProviderCatalog> catalog;
    if (!catalog.Create(CLSID_ProviderCatalog, IID_IProviderCatalog))
        return false;

    int32_t count = 0;
    ProviderInfo** providers = nullptr;
    if (FAILED(catalog->EnumProviders(&count, &providers)))
        return false;
    if (!providers)
        count = 0;

    for (int32_t i = 0; i < count; ++i) {
        ProviderInfo* info = providers[i];
        if (!info)
            continue;

        auto* entry = new ProviderEntry;
        entry->displayName = info->displayName;
        entry->providerName = info->providerName;
        entry->minKeyLength = info->minKeyLength;
        entry->maxKeyLength = info->maxKeyLength;
        entry->defaultKeyLength = info->defaultKeyLength;
        entry->providerType = info->providerType;
        entry->algorithmId = info->algorithmId;
        entry->isDefault = false;

        int index = m_providerList.AddString(entry->displayName + u", " + entry->providerName);
        if (index < 0) {
            delete entry;
            entry = nullptr;
        } else {
            m_providerList.SetItemDataPtr(index, entry);
        }

        if (entry) {
            ProviderInfo defaultProvider{};
            if (SUCCEEDED(catalog->GetDefaultProvider(&defaultProvider))) {
                int32_t same = 0;
                if (SUCCEEDED(catalog->IsSameProvider(info, &defaultProvider, &same)) && same != 0)
                    entry->isDefault = true;
                SysFreeString(defaultProvider.providerName);
                SysFreeString(defaultProvider.displayName);
            }
        }

        SysFreeString(info->displayName);
        SysFreeString(info->providerName);
        CoTaskMemFree(info);
    }

    for (int i = 0; i < m_providerList.GetCount(); ++i) {
        auto* entry = static_cast<ProviderEntry*>(m_providerList.GetItemDataPtr(i));
        if (entry && entry->isDefault) {
            m_providerList.SetCurSel(i);
            break;
        }
    }

    if (count > 0)
        CoTaskMemFree(providers);
    return true;
}

namespace {

// A provider may report any range; a list of this many lengths is already more than anyone picks
// from, and the whole 32-bit range would otherwise mean some 2.7e8 entries and a dialog that hangs.
constexpr int kMaxKeyLengths = 4096;

}  // namespace

void CAdvancedOpt::FillKeyLengths()
{
    int k = -1;
    if (m_initialising) {
        CSecurityClone clone = CSecurityClone::OfWorkingDatabase();
        if (clone && clone->providerName && clone->providerName[0]) {
            k = FindProvider(clone->providerName);
            // No entry is the drawing's: the selection falls back to entry 0 (SelectCurrentSettings),
            // and the lengths must be that provider's, not those of whichever entry was selected.
            if (k < 0 && m_providerList.GetCount() > 0)
                k = 0;
        }
        m_initialising = false;
    }
    if (k < 0)
        k = m_providerList.GetCurSel();
    if (k < 0)
        return;

    m_keyLengthCombo.ResetContent();
    auto* entry = static_cast<ProviderEntry*>(m_providerList.GetItemDataPtr(k));
    if (!entry)
        return;

    // A 64-bit counter: a largest length near the top of the 32-bit range must not wrap.
    int defaultIndex = -1;
    int added = 0;
    int64_t length = entry->minKeyLength;
    for (; length <= entry->maxKeyLength && added < kMaxKeyLengths; length += 8, ++added) {
        int index = AddKeyLength(length);
        if (index >= 0 && length == entry->defaultKeyLength)
            defaultIndex = index;
    }
    // A cut list still offers the provider's own default when it lies beyond the last length listed.
    const bool cut = length <= entry->maxKeyLength;
    const int64_t defaultLength = entry->defaultKeyLength;
    if (cut && defaultLength > length - 8 && defaultLength <= entry->maxKeyLength)
        defaultIndex = AddKeyLength(defaultLength);
    m_keyLengthCombo.SetCurSel(defaultIndex >= 0 ? defaultIndex : 0);
}

int CAdvancedOpt::AddKeyLength(int64_t length)
{
    CString text;
    text.Format(u"%d", static_cast<int>(length));
    int index = m_keyLengthCombo.AddString(text);
    if (index >= 0)
        m_keyLengthCombo.SetItemData(index, static_cast<DWORD_PTR>(length));
    return index;
}

int CAdvancedOpt::FindProvider(const WCHAR* providerName)
{
    for (int i = 0; i < m_providerList.GetCount(); ++i) {
        auto* entry = static_cast<ProviderEntry*>(m_providerList.GetItemDataPtr(i));
        if (entry && entry->providerName.Find(providerName) >= 0)
            return i;
    }
    return -1;
}

bool CAdvancedOpt::SelectCurrentSettings()
{
    CSecurityClone clone = CSecurityClone::OfWorkingDatabase();
    if (!clone)
        return false;

    if (clone->providerName && clone->providerName[0]) {
        const int found = FindProvider(clone->providerName);
        m_providerList.SetCurSel(found >= 0 ? found : 0);
    }

    // Prefix search from the first entry; no match leaves the provider's default selected.
    CString keyLength;
    keyLength.Format(u"%d", static_cast<int>(clone->keyLength));
    m_keyLengthCombo.SelectString(-1, keyLength);

    clone.Dispose();
    return true;
}

void CAdvancedOpt::OnOK()
{
    CSecurityClone clone = CSecurityClone::OfWorkingDatabase();
    VnDbDatabase* database = clone.database();
    if (!database)
        return;

    // The encryption bit is left as it is: only the main dialog's OK, from the password box, decides
    // whether the drawing is encrypted, so a later Cancel there cannot leave it encrypting.
    SecurityParams record = WorkingRecord(clone, 0);

    int provider = m_providerList.GetCurSel();
    int keyLength = m_keyLengthCombo.GetCurSel();
    auto* entry = provider >= 0 ? static_cast<ProviderEntry*>(m_providerList.GetItemDataPtr(provider)) : nullptr;
    if (entry && keyLength >= 0) {
        COwnedStrings owned;
        record.providerName = owned.Add(entry->providerName);
        record.providerType = entry->providerType;
        record.algorithmId = entry->algorithmId;
        record.keyLength = static_cast<uint32_t>(m_keyLengthCombo.GetItemData(keyLength));
        m_providerName = entry->providerName;
        // Stored at once: a later Cancel of the Security Options dialog keeps it.
        database->setSecurityParams(&record, true);
        owned.FreeAll();
    }

    clone.Dispose();
    CVnUiDialog::OnOK();
}

void CAdvancedOpt::ShowDialogHelp()
{
    vnedHelp(nullptr, ModuleString(IDS_HELP_ADVANCED), 0);
}

void CAdvancedOpt::OnDestroy()
{
    // The list's entries own their records.
    for (int i = 0; i < m_providerList.GetCount(); ++i) {
        delete static_cast<ProviderEntry*>(m_providerList.GetItemDataPtr(i));
        m_providerList.SetItemDataPtr(i, nullptr);
    }
    CVnUiDialog::OnDestroy();
}
