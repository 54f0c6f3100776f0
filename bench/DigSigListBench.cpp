// The Digital signatures page's digital-ID list with 1,000 to 100,000 usable IDs, sorted by each
// column through the column header, beside the same clicks on a bare QTreeWidget that sorts with its
// plain text comparison. Manual time is the page's; counters give the bare list's time and the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <DigSigTab.h>
#include <ModuleState.h>
#include <ResourceIds.h>
#include <SecOptDlg.h>
#include <vnhost/HostControl.h>
#include <vnuser.h>

namespace {

std::filesystem::path s_folder;
std::filesystem::path s_bin;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void SetString(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& text) {
    HKEY h = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(h);
}

void RegisterComponent(const char* file) {
    HMODULE library = LoadLibraryW(Wide((s_bin / file).string()).c_str());
    if (!library) return;
    if (FARPROC proc = GetProcAddress(library, "DllRegisterServer"))
        reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(proc))();
    FreeLibrary(library);
}

// The texts of the k-th of n IDs, in no particular order.
struct IdTexts {
    std::u16string subject, issuer;
    SYSTEMTIME date{};
};
IdTexts Texts(long k, long n) {
    char subject[64], issuer[64];
    std::snprintf(subject, sizeof subject, "Subject %07ld", (k * 7919) % n);
    std::snprintf(issuer, sizeof issuer, "%s CA %ld", (k % 3) ? "Example" : "example", (k * 104729) % n);
    IdTexts t{Wide(subject), Wide(issuer), {}};
    t.date.wYear = static_cast<WORD>(2025 + (k * 7) % 10);
    t.date.wMonth = static_cast<WORD>(1 + (k * 5) % 12);
    t.date.wDay = static_cast<WORD>(1 + (k * 11) % 28);
    return t;
}

void WriteComponentData(long ids) {
    const std::filesystem::path path = s_folder / "components.json";
    std::ofstream out(path);
    out << "{\"digitalIds\": [";
    for (long k = 0; k < ids; ++k) {
        const IdTexts t = Texts(k, ids);
        char date[32];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.date.wYear, t.date.wMonth, t.date.wDay);
        out << (k ? ", " : "") << "{\"subject\": \"" << std::string(t.subject.begin(), t.subject.end())
            << "\", \"issuer\": \"" << std::string(t.issuer.begin(), t.issuer.end()) << "\", \"serialNumber\": \"" << k
            << "\", \"date\": \"" << date << "\", \"usable\": true}";
    }
    out << "], \"timeServers\": {\"none\": true, \"otherwise\": true}, \"providers\": []}";
    out.close();
    SetString(HKEY_CURRENT_USER, u"Software\\VnHost\\Components", u"DataFile", Wide(path.string()));
}

// Adds IDs to the page's list the way the page lists the store's IDs; the page owns the records.
void FillPageList(CDigSigTab& page, long from, long n) {
    for (long k = from; k < n; ++k) {
        const IdTexts t = Texts(k, n);
        WCHAR dateText[256];
        if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t.date, nullptr, dateText, 256) == 0) dateText[0] = 0;
        auto* entry = new DigitalIdEntry{t.subject.c_str(), t.issuer.c_str(), dateText, Wide(std::to_string(k)).c_str()};
        const int index = page.m_digitalIdList.InsertItem(static_cast<int>(k), entry->subject);
        page.m_digitalIdList.SetItemText(index, 1, entry->issuer);
        page.m_digitalIdList.SetItemText(index, 2, entry->dateText);
        page.m_digitalIdList.SetItemData(index, reinterpret_cast<DWORD_PTR>(entry));
    }
}

void FillTree(QTreeWidget& tree, long n) {
    QList<QTreeWidgetItem*> items;
    items.reserve(n);
    for (long k = 0; k < n; ++k) {
        const IdTexts t = Texts(k, n);
        WCHAR dateText[256];
        if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t.date, nullptr, dateText, 256) == 0) dateText[0] = 0;
        auto* item = new QTreeWidgetItem;
        item->setText(0, QString::fromUtf16(t.subject.c_str()));
        item->setText(1, QString::fromUtf16(t.issuer.c_str()));
        item->setText(2, QString::fromUtf16(dateText));
        items.append(item);
    }
    tree.addTopLevelItems(items);
}

// Runs body with the page on show. The store lists `listed` IDs; the rest up to n are added.
template <class Body>
void WithPage(long listed, long n, Body body) {
    WriteComponentData(listed);
    CSecOptDlg dialog;
    vnui::OnNextModal(IDD_SECURITY_OPTIONS, [&](HWND) {
        CDigSigTab& page = dialog.m_digSigTab;
        FillPageList(page, page.m_digitalIdList.GetItemCount(), n);
        body(page);
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
}

void BM_SortDigitalIds(benchmark::State& state) {
    const long n = state.range(0);
    for (bool& flag : s_sortAscending) flag = false;

    // The bare list on show and sorted by its own header clicks, as a user would sort it.
    QTreeWidget tree;
    tree.setColumnCount(3);
    FillTree(tree, n);
    tree.setSortingEnabled(true);
    tree.sortByColumn(-1, Qt::AscendingOrder);
    tree.show();
    QHeaderView* header = tree.header();
    auto clickHeader = [&](int column) {
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QApplication::processEvents();
    };

    double pageSeconds = 0;
    double treeSeconds = 0;
    WithPage(1, n, [&](CDigSigTab& page) {
        const HWND list = vnui::FindControl(page.GetSafeHwnd(), IDC_DIGITAL_ID_LIST);
        if (page.m_digitalIdList.GetItemCount() != n) {
            state.SkipWithError("the page does not hold all IDs");
            return;
        }
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            bool clicked = true;
            for (int column = 0; column < 3; ++column) clicked = vnui::UserColumnClick(list, column) && clicked;
            auto t1 = std::chrono::steady_clock::now();
            for (int column = 0; column < 3; ++column) clickHeader(column);
            auto t2 = std::chrono::steady_clock::now();
            if (!clicked) {
                state.SkipWithError("the column header could not be clicked");
                break;
            }
            const double p = std::chrono::duration<double>(t1 - t0).count();
            pageSeconds += p;
            treeSeconds += std::chrono::duration<double>(t2 - t1).count();
            state.SetIterationTime(p);
        }
    });
    const double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && treeSeconds > 0) {
        state.counters["bare_qt_ms"] = treeSeconds * 1e3 / iterations;
        state.counters["page_vs_bare"] = pageSeconds / treeSeconds;  // goal: at most 2
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_SortDigitalIds)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// Opening the page with every ID coming from the store. The store stand-in reads its data file on
// every call, so this stays at sizes where that does not swamp the page's own work.
void BM_OpenPageFromStore(benchmark::State& state) {
    const long n = state.range(0);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        WithPage(n, n, [&](CDigSigTab& page) {
            if (page.m_digitalIdList.GetItemCount() != n) state.SkipWithError("not all IDs listed");
        });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_OpenPageFromStore)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/vn-bench-digsig-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    s_folder = folder;
    s_bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    setenv("VN_REGISTRY_DIR", (s_folder / "registry").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    vnui::InitApplication(argc, argv);
    vnui::SetUnattended(true);
    vnhost::ResetHost();
    // A drawing that is signed: the list is enabled.
    SecurityParams record{};
    record.size = sizeof record;
    record.flags = SECOPT_SIGN_DATA;
    vnhost::SetDrawingRecord(&record);
    RegisterComponent("VnDigitalIdStore.dll");
    RegisterComponent("VnProviderCatalog.dll");
    s_resourceModule = LoadLibraryW(Wide((s_bin / "VnSecOptRes.dll").string()).c_str());
    if (!s_resourceModule) {
        std::fprintf(stderr, "cannot load VnSecOptRes.dll beside the benchmark\n");
        return 1;
    }
    AfxSetResourceHandle(s_resourceModule);
    // No time-server file: the page's list is what is measured.
    SetEnvironmentVariableW(u"KRMXSIGTIMESRVR", Wide((s_folder / "none.txt").string()).c_str());

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FreeLibrary(s_resourceModule);
    std::error_code ignored;
    std::filesystem::remove_all(s_folder, ignored);
    return 0;
}
