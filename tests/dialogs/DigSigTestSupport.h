// Set-up for the tests of the Digital signatures page: digital IDs and time servers as component
// data, the page opened inside the real Security Options dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <afxwin.h>
#include <vnhost/HostControl.h>
#include <vnuser.h>

#include <DigSigTab.h>
#include <FakeHost.h>
#include <ModuleState.h>
#include <ResourceIds.h>
#include <SecOptDlg.h>

// The defaulted members come last, so a test can give just subject, issuer and serial number. An
// ID with usable set to false is still enumerated, and the page is expected to leave it out.
struct DigSigId {
    std::string subject;
    std::string issuer;
    std::string serialNumber;
    std::string date = "2029-06-15";
    bool usable = true;
};

struct DigSigServers {
    // Pasted into the JSON as it stands, so it must be a complete object.
    std::string servers = "{}";  // JSON object: name -> verdict
    bool none = true;
    bool otherwise = false;
};

// Values are joined in without escaping, so they must not contain quotes or backslashes. The
// provider list is left empty.
inline std::string DigSigComponentJson(const std::vector<DigSigId>& ids, const DigSigServers& servers = {}) {
    std::string json = "{\"digitalIds\": [";
    for (size_t i = 0; i < ids.size(); ++i) {
        const DigSigId& id = ids[i];
        json += std::string(i ? ", " : "") + "{\"subject\": \"" + id.subject + "\", \"issuer\": \"" + id.issuer +
                "\", \"serialNumber\": \"" + id.serialNumber + "\", \"date\": \"" + id.date +
                "\", \"usable\": " + (id.usable ? "true" : "false") + "}";
    }
    json += "], \"timeServers\": {\"none\": " + std::string(servers.none ? "true" : "false") +
            ", \"servers\": " + servers.servers + ", \"otherwise\": " + (servers.otherwise ? "true" : "false") +
            "}, \"providers\": []}";
    return json;
}

// The record's text fields are non-const pointers, hence the cast. Null passes through as null,
// and nothing is copied.
inline WCHAR* DigSigW(const char16_t* text) { return const_cast<WCHAR*>(text); }

class DigSigPageTest : public FakeHostTest {
protected:
    void SetUp() override {
        FakeHostTest::SetUp();
        // Both resource settings are process-wide. They are saved before being replaced, and
        // TearDown puts them back for the tests that follow.
        m_savedModule = s_resourceModule;
        m_savedHandle = AfxGetResourceHandle();
        s_resourceModule = LoadResourceLibrary();
        AfxSetResourceHandle(s_resourceModule);
        // The sort directions outlive a dialog and would carry over from an earlier test; cleared,
        // a first click sorts ascending.
        for (bool& flag : s_sortAscending) flag = false;
        // A file of the test's own, so that no installed list is read.
        SetServerFile(std::string());
    }
    void TearDown() override {
        // A null value removes the variable.
        SetEnvironmentVariableW(u"KRMXSIGTIMESRVR", nullptr);
        AfxSetResourceHandle(m_savedHandle);
        s_resourceModule = m_savedModule;
        FakeHostTest::TearDown();
    }

    // Writes the time-server list and points KRMXSIGTIMESRVR at it.
    void SetServerFile(const std::string& bytes, const std::string& name = "servers/timesrvr.txt") {
        const std::filesystem::path path = WriteFile(name, bytes);
        SetEnvironmentVariableW(u"KRMXSIGTIMESRVR", U16(path.string()).c_str());
    }

    void SetRemembered(const std::u16string& serial) {
        // The stored text has a prefix: serial 20 is written as STR__20.
        SetRegistryString(HKEY_CURRENT_USER, u"Software\\VnHost\\R1\\Profiles\\Default\\General",
                          u"VnSecOpt:LastCertificate", u"STR__" + serial);
    }

    // The record points at the texts passed in, so they must live as long as it does; string
    // literals do.
    static SecurityParams SignRecord(uint32_t flags, const char16_t* serial = nullptr,
                                     const char16_t* timeServer = nullptr, const char16_t* comment = nullptr) {
        SecurityParams record{};
        record.size = sizeof(SecurityParams);
        record.flags = flags;
        record.certSerialNumber = DigSigW(serial);
        record.timeServer = DigSigW(timeServer);
        record.comment = DigSigW(comment);
        return record;
    }

    // Opens the Security Options dialog; the action runs with the page on show, then it is cancelled.
    void RunPage(const std::function<void(CDigSigTab& page)>& action) {
        CSecOptDlg dialog;
        bool ran = false;
        // Has to be registered before DoModal, which does not return until the dialog has ended.
        vnui::OnNextModal(IDD_SECURITY_OPTIONS, [&](HWND) {
            ran = true;
            action(dialog.m_digSigTab);
            // Reached even when an assertion in the action fails, since that returns from the
            // action alone. Otherwise DoModal would go on waiting.
            dialog.EndDialog(IDCANCEL);
        });
        dialog.DoModal();
        // An action that never ran is withdrawn, because it refers to locals of this call and must
        // not run for a later dialog.
        if (!ran)
            vnui::CancelNextModal(IDD_SECURITY_OPTIONS);
        EXPECT_TRUE(ran) << "the Security Options dialog did not open";
    }

    static HWND PageControl(const CDigSigTab& page, int id) { return vnui::FindControl(page.GetSafeHwnd(), id); }
    static vnui::ControlState PageState(const CDigSigTab& page, int id) {
        return vnui::GetControlState(PageControl(page, id));
    }
    // Column 0 of each list row, in display order.
    static std::vector<std::u16string> Subjects(const CDigSigTab& page) {
        std::vector<std::u16string> subjects;
        // A row without a tab is taken whole, as find then returns npos.
        for (const std::u16string& row : PageState(page, IDC_DIGITAL_ID_LIST).items)
            subjects.push_back(row.substr(0, row.find(u'\t')));
        return subjects;
    }

    std::u16string Str(UINT id) { return ResourceString(id); }

private:
    HMODULE m_savedModule = nullptr;
    HINSTANCE m_savedHandle = nullptr;
};

// Includes the check box, so tests that expect the page's controls to be disabled must treat it
// separately.
inline const int kDigSigControls[] = {IDC_ATTACH_SIGNATURE, IDC_STATIC_1011,       IDC_DIGITAL_ID_LIST,
                                      IDC_BUTTON_1000,      IDC_STATIC_1008,       IDC_TIMESERVER_COMBO,
                                      IDC_TIMESERVER_STATUS, IDC_STATIC_1010,      IDC_COMMENT_EDIT};
