// Shared set-up of the class-library tests: the base fixture, the test resources as the current
// resource handle, unattended message boxes, and a dialog that records the notifications that
// reach it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <afxcmn.h>
#include <afxwin.h>
#include <IsolatedTest.h>
#include <gtest/gtest.h>
#include <vnuser.h>

#include "TestIds.h"

inline HMODULE TestResources() {
    // A bare name: found in the test program's folder, where the build puts it.
    static HMODULE module = LoadLibraryW(u"ClasslibTestRes.dll");
    return module;
}

class ClasslibTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        ASSERT_NE(TestResources(), nullptr);
        m_previous = AfxGetResourceHandle();
        AfxSetResourceHandle(TestResources());
        vnui::SetUnattended(true);
        vnui::ClearMessageBoxes();
        StartAccounting();  // the resource library stays loaded for the whole run
    }
    void TearDown() override {
        EXPECT_EQ(vnui::ActiveModalDialog(), nullptr);
        vnui::ClearMessageBoxes();
        AfxSetResourceHandle(m_previous);
        IsolatedTest::TearDown();
    }

private:
    HINSTANCE m_previous = nullptr;
};

struct Note {
    UINT message;
    UINT code;
    int id;
    int subItem;
};

class RecordingDialog : public CDialog {
public:
    explicit RecordingDialog(UINT id = IDD_CONTROLS) : CDialog(id) {}
    std::vector<Note> notes;
    std::function<void(RecordingDialog&)> onInit;
    bool destroyed = false;

    BOOL OnInitDialog() override {
        BOOL r = CDialog::OnInitDialog();
        if (onInit) onInit(*this);
        return r;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        notes.push_back({WM_COMMAND, HIWORD(wParam), LOWORD(wParam), 0});
        return CDialog::OnCommand(wParam, lParam);
    }
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        int sub = header->code == LVN_COLUMNCLICK ? reinterpret_cast<NMLISTVIEW*>(lParam)->iSubItem : 0;
        notes.push_back({WM_NOTIFY, header->code, static_cast<int>(header->idFrom), sub});
        return CDialog::OnNotify(wParam, lParam, pResult);
    }
    int Count(UINT message, UINT code, int id) const {
        int n = 0;
        for (const Note& note : notes) n += note.message == message && note.code == code && note.id == id;
        return n;
    }
    HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
    afx_msg void OnDestroy() { destroyed = true; }

    DECLARE_MESSAGE_MAP()
};

// Runs body once the dialog is on show, then closes it (unless body did); DoModal's result.
inline INT_PTR RunModal(CDialog& dialog, UINT templateId, std::function<void(HWND)> body) {
    if (dialog.GetTemplateId() != templateId) {
        ADD_FAILURE() << "RunModal for template " << templateId << " of a dialog of " << dialog.GetTemplateId();
        return -1;
    }
    bool ran = false;
    vnui::OnNextModal(templateId, [&dialog, &ran, body](HWND h) {
        ran = true;
        // Let activation and the first focus settle before acting.
        vnui::ProcessEventsUntil([] { return vnui::FocusWindow() != nullptr; }, 1000);
        vnui::ProcessEvents();
        body(h);
        if (IsWindow(h) && vnui::GetControlState(h).visible) dialog.EndDialog(IDABORT);
    });
    const INT_PTR result = dialog.DoModal();
    if (!ran) vnui::CancelNextModal(templateId);
    EXPECT_TRUE(ran) << "dialog " << templateId << " never came on show";
    return result;
}
