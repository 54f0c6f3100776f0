// The time-stamp sources of the Digital signatures page: combo box 1017 and status line 1021.
#include <ComponentRef.h>
#include <ModuleState.h>
#include <ResourceIds.h>

#include "DigSigTab.h"
#include "TextLineReader.h"

namespace {

// Bounds on what a list file may cost the dialog: reading stops after this many bytes (the line
// in progress there ends there) or once this many entries came from the file.
const uint64_t kMaxServerFileBytes = 16 * 1024 * 1024;
const int kMaxServerFileEntries = 65536;

// The list's path into path (MAX_PATH characters); false when there is none to open.
bool TimeServerFilePath(WCHAR* path)
{
    DWORD length = GetEnvironmentVariableW(u"KRMXSIGTIMESRVR", path, MAX_PATH);
    if (length >= MAX_PATH)
        return false;  // a value that does not fit names no file we can open
    if (length > 0)
        return true;

    WCHAR folder[MAX_PATH];
    if (!ModuleFolder(folder, MAX_PATH))
        return false;
    const WCHAR* language = vnudGetProductUILanguage();
    return swprintf_s(path, MAX_PATH, u"%s\\%s\\%s", folder, language ? language : u"", u"timesrvr.txt") > 0;
}

}  // namespace

void CDigSigTab::FillTimeServerCombo()
{
    WCHAR computerName[1024];
    DWORD size = 1024;
    if (!GetComputerNameW(computerName, &size))
        computerName[0] = 0;

    m_timeServerCombo.AddString(ModuleString(IDS_TIMESTAMP_NONE));
    CString noServer = ModuleString(IDS_TIMESTAMP_NO_SERVER);
    noServer += u" (";
    noServer += computerName;
    noServer += u")";
    m_timeServerCombo.AddString(noServer);

    WCHAR path[MAX_PATH];
    if (TimeServerFilePath(path)) {
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a regular file is a list: a FIFO or device would block or never end.
        if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
            CloseHandle(file);
            file = INVALID_HANDLE_VALUE;
        }
        if (file != INVALID_HANDLE_VALUE) {
            TextLineReader reader(file, TextEncoding::Ansi, true);
            reader.LimitBytes(kMaxServerFileBytes);
            SetFilePointer(file, 0, nullptr, FILE_BEGIN);
            // Escapes are for unmarked text only.
            if (reader.DetectByteOrderMark())
                reader.SetUnicodeEscapes(false);
            WCHAR line[TextLineReader::kLineBufferSize];
            // The first empty line ends the list. A line split at the reader's limit that ended
            // right there leaves an empty rest; that is still the same line, not an empty one, and
            // must not drop the entries after it.
            int previous = 0;
            for (int entries = 0; entries < kMaxServerFileEntries;) {
                const int count = reader.ReadLine(line);
                if (count == 0 && previous == TextLineReader::kLineBufferSize - 1) {
                    previous = 0;
                    continue;
                }
                if (count <= 0)
                    break;
                previous = count;
                if (line[0] == u';')
                    continue;
                m_timeServerCombo.AddString(line);
                ++entries;
            }
            CloseHandle(file);
        }
    }
    m_timeServerCombo.SetCurSel(kTimeStampNone);
}

void CDigSigTab::SelectTimeServer(const WCHAR* timeServer)
{
    // Only the file's entries can be the drawing's server. The combo box's own prefix search would
    // wrap round to entry 0, so an empty text or one beginning "No" would switch the time stamp off.
    int selected = kTimeStampNoServer;
    if (timeServer != nullptr && timeServer[0] != 0) {
        const int length = static_cast<int>(vn_wcslen(timeServer));
        for (int i = kFirstServerEntry; i < m_timeServerCombo.GetCount(); ++i) {
            CString entry;
            m_timeServerCombo.GetLBText(i, entry);
            if (entry.GetLength() >= length && entry.Left(length).CompareNoCase(timeServer) == 0) {
                selected = i;
                break;
            }
        }
    }
    m_timeServerCombo.SetCurSel(selected);
}

void CDigSigTab::UpdateTimeServerStatus()
{
    CString status;
    {
        CWaitCursor wait;
        const int selected = m_timeServerCombo.GetCurSel();
        if (selected == kTimeStampNone) {
            status = ModuleString(IDS_TIMESTAMP_NONE);
        } else {
            CString entryText;
            if (selected >= kFirstServerEntry)
                m_timeServerCombo.GetLBText(selected, entryText);
            IUnknown* result = nullptr;
            if (VerifyTimeServer(entryText, &result)) {
                status = ModuleString(IDS_TIMESERVER_OK);
            } else {
                status = ModuleString(IDS_TIMESERVER_FAIL);
                MessageBox(status, ModuleString(IDS_TIMESERVER_FAIL_CAPTION), MB_OK | MB_ICONWARNING);
            }
            if (result != nullptr)
                result->Release();
        }
    }
    m_timeServerStatus.SetWindowText(status);
}

bool CDigSigTab::VerifyTimeServer(const WCHAR* entryText, IUnknown** result)
{
    CComponentRef<IDigitalIdStore> store;
    if (!store.Create(CLSID_DigitalIdStore, IID_IDigitalIdStore))
        return false;

    // No entry text: no server named at all. Otherwise the text inside the last parentheses, which
    // may be empty.
    BSTR serverName = nullptr;
    if (entryText != nullptr && entryText[0] != 0) {
        const CString entry(entryText);
        const int open = entry.ReverseFind(u'(');
        const int close = entry.ReverseFind(u')');
        const int length = close - open - 1;
        serverName = length > 0 ? SysAllocStringLen(entry.GetString() + open + 1, static_cast<UINT>(length))
                                : SysAllocString(u"");
    }

    HRESULT hr = store->CheckTimeServer(serverName, 0, result);
    store.Release();
    SysFreeString(serverName);
    return SUCCEEDED(hr);
}
