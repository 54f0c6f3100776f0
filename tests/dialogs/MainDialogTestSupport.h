// Shared set-up for the tests of the Security Options dialog and the dialogs it opens.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <afxwin.h>
#include <vnhost/HostControl.h>
#include <vnuser.h>

#include <FakeHost.h>
#include <ModuleState.h>
#include <ResourceIds.h>
#include <SecOptDlg.h>

inline WCHAR* W(const char16_t* text) { return const_cast<WCHAR*>(text); }

inline SecurityParams Record(uint32_t flags, const char16_t* password = nullptr, const char16_t* providerName = nullptr,
                             uint32_t keyLength = 0)
{
    SecurityParams record{};
    record.size = sizeof(SecurityParams);
    record.flags = flags;
    record.password = W(password);
    record.providerName = W(providerName);
    record.keyLength = keyLength;
    return record;
}

struct ProviderSpec {
    std::string providerName;
    std::string displayName;
    int32_t minKeyLength = 40;
    int32_t maxKeyLength = 128;
    int32_t defaultKeyLength = 128;
    bool isDefault = false;
    uint32_t providerType = 1;
    uint32_t algorithmId = 26625;
};

inline const ProviderSpec kDefaultProvider{"Example Base Provider", "RC4", 40, 128, 128, true, 1, 26625};

inline std::string ComponentJson(const std::vector<ProviderSpec>& providers, bool usableId = false)
{
    std::string json = "{\"digitalIds\": [";
    if (usableId)
        json += R"({"subject": "Ada Example", "issuer": "Example CA", "serialNumber": "01A2", "date": "2029-06-15", "usable": true})";
    json += R"(], "timeServers": {"none": true, "servers": {}, "otherwise": true}, "providers": [)";
    for (size_t i = 0; i < providers.size(); ++i) {
        const ProviderSpec& p = providers[i];
        if (i)
            json += ", ";
        json += "{\"providerType\": " + std::to_string(p.providerType) + ", \"providerName\": \"" + p.providerName +
                "\", \"displayName\": \"" + p.displayName + "\", \"algorithmId\": " + std::to_string(p.algorithmId) +
                ", \"minKeyLength\": " + std::to_string(p.minKeyLength) +
                ", \"maxKeyLength\": " + std::to_string(p.maxKeyLength) +
                ", \"defaultKeyLength\": " + std::to_string(p.defaultKeyLength) +
                ", \"default\": " + (p.isDefault ? "true" : "false") + "}";
    }
    json += "]}";
    return json;
}

inline HWND Control(HWND dialog, int id) { return vnui::FindControl(dialog, id); }
inline HWND PageControl(const CWnd& page, int id) { return vnui::FindControl(page.GetSafeHwnd(), id); }
inline vnui::ControlState State(HWND control) { return vnui::GetControlState(control); }
inline bool IsOpen(HWND dialog) { return dialog && vnui::ActiveModalDialog() == dialog && State(dialog).visible; }
// The stand-in does not activate a dialog again when a dialog it opened closes; a key that the
// focused control ignores brings it to the front, as the user's next keystroke would, so that the
// focus it keeps for its controls can be seen.
inline void BackToFront(HWND dialog) { vnui::UserKey(dialog, VK_UP); }
inline void ClickOk(HWND dialog) { vnui::UserClick(Control(dialog, IDOK)); }
inline void ClickCancel(HWND dialog) { vnui::UserClick(Control(dialog, IDCANCEL)); }

// Answers the next modal dialog of a template and notes whether it came. When it never came, the
// pending answer is dropped so that it cannot act in a later test.
class ModalWatch {
public:
    explicit ModalWatch(UINT templateId, std::function<void(HWND)> action = ClickCancel)
        : m_templateId(templateId), m_shown(std::make_shared<bool>(false))
    {
        auto shown = m_shown;
        vnui::OnNextModal(templateId, [shown, action](HWND dialog) {
            *shown = true;
            action(dialog);
        });
    }
    ~ModalWatch()
    {
        if (!*m_shown)
            vnui::CancelNextModal(m_templateId);
    }
    ModalWatch(const ModalWatch&) = delete;
    ModalWatch& operator=(const ModalWatch&) = delete;
    bool Shown() const { return *m_shown; }

private:
    UINT m_templateId;
    std::shared_ptr<bool> m_shown;
};

// Runs a modal dialog with the action once it is on show, Cancel closing whatever the action left
// open; a dialog that never opens fails the test (and its answer is dropped).
inline INT_PTR RunModalWith(CDialog& dialog, const std::function<void(HWND)>& action)
{
    const UINT templateId = dialog.GetTemplateId();
    bool ran = false;
    vnui::OnNextModal(templateId, [&](HWND hwnd) {
        ran = true;
        action(hwnd);
        if (IsOpen(hwnd))
            ClickCancel(hwnd);
    });
    const INT_PTR result = dialog.DoModal();
    if (!ran)
        vnui::CancelNextModal(templateId);
    EXPECT_NE(result, -1) << "dialog " << templateId << " could not open";
    EXPECT_TRUE(ran) << "dialog " << templateId << " never came on show, so its action did not run";
    return result;
}

// Types the text into the Confirm password dialog and leaves it with OK.
inline std::function<void(HWND)> ConfirmWith(const std::u16string& text)
{
    return [text](HWND dialog) {
        vnui::UserType(Control(dialog, IDC_CONFIRM_EDIT), text);
        ClickOk(dialog);
    };
}

class DialogTest : public FakeHostTest {
protected:
    void SetUp() override
    {
        FakeHostTest::SetUp();
        m_savedModule = s_resourceModule;
        m_savedHandle = AfxGetResourceHandle();
        s_resourceModule = LoadResourceLibrary();
        AfxSetResourceHandle(s_resourceModule);
        vnui::ClearMessageBoxes();
        VnShellClearRecords();
        vnhost::ClearRecords();
        SetComponentData(ComponentJson({kDefaultProvider}));
    }
    void TearDown() override
    {
        AfxSetResourceHandle(m_savedHandle);
        s_resourceModule = m_savedModule;
        FakeHostTest::TearDown();
    }

    void AllowEncryption(const std::u16string& text = u"1")
    {
        SetRegistryString(HKEY_LOCAL_MACHINE, u"Software\\VnHost\\R1\\Applications\\VnSecOpt", u"AllowEncryption",
                          text);
    }

    // Runs the Security Options dialog with the action once it is on show.
    INT_PTR RunMain(const std::function<void(CSecOptDlg&, HWND)>& action)
    {
        CSecOptDlg dialog;
        return RunModalWith(dialog, [&](HWND hwnd) { action(dialog, hwnd); });
    }

    // Runs a dialog of the module on its own, in the same way.
    INT_PTR RunModal(CDialog& dialog, const std::function<void(HWND)>& action) { return RunModalWith(dialog, action); }

    std::u16string Str(UINT id) { return ResourceString(id); }

private:
    HMODULE m_savedModule = nullptr;
    HINSTANCE m_savedHandle = nullptr;
};
