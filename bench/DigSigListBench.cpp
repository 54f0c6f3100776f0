// The Digital signatures page's digital-ID list with 1,000 to 100,000 usable IDs, beside a bare
// QTreeView over a QAbstractTableModel that holds the same texts and sorts with the same
// case-insensitive collation: filling (the page's own FillDigitalIdList from the store, against
// building the rows from the same parsed data), sorting by each column, and opening the page from
// the store (against parsing the same data file and filling the bare view). Data files are written
// and both sides' earlier rows freed outside the timers. Manual time is the page's; the counters
// give the bare side's time, the ratio and the exponent of a log-log fit over the sizes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QAbstractTableModel>
#include <QApplication>
#include <QCollator>
#include <QDate>
#include <QLocale>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTreeView>
#include <QtTest/QTest>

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

// The components' data file, at the path that the registry names (set once, in main).
std::filesystem::path DataPath() { return s_folder / "components.json"; }

void WriteComponentData(long ids) {
    const std::filesystem::path path = DataPath();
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
}

// The bare side: the rows as a plain table model, sorted with one case-insensitive collator.
class BareModel : public QAbstractTableModel {
public:
    struct Row {
        QString texts[3];
    };
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return m_rows[size_t(index.row())].texts[index.column()];
    }
    void Fill(std::vector<Row> rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    void sort(int column, Qt::SortOrder order) override {
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        emit layoutAboutToBeChanged();
        std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Row& a, const Row& b) {
            const int r = collator.compare(a.texts[column], b.texts[column]);
            return order == Qt::AscendingOrder ? r < 0 : r > 0;
        });
        emit layoutChanged();
    }

private:
    std::vector<Row> m_rows;
};

// The bare side formats dates with the locale's own short format, the plain Qt way.
QString ShortDate(const QLocale& locale, int year, int month, int day) {
    return locale.toString(QDate(year, month, day), QLocale::ShortFormat);
}

// The bare program's data: the same file parsed with QJsonDocument and its IDs read out, as the
// store keeps its table of a parsed file.
struct BareId {
    QString subject, issuer;
    int year = 0, month = 0, day = 0;
    bool usable = true;
};
std::vector<BareId> ParseIds(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    file.open(QIODevice::ReadOnly);
    const QJsonArray array = QJsonDocument::fromJson(file.readAll()).object().value(u"digitalIds").toArray();
    std::vector<BareId> ids;
    ids.reserve(size_t(array.size()));
    for (const QJsonValue& value : array) {
        const QJsonObject id = value.toObject();
        const QStringList date = id.value(u"date").toString().split(u'-');
        ids.push_back({id.value(u"subject").toString(), id.value(u"issuer").toString(), date.value(0).toInt(),
                       date.value(1).toInt(), date.value(2).toInt(), id.value(u"usable").toBool(true)});
    }
    return ids;
}

// The bare program's rows: the usable IDs' texts and their dates formatted.
std::vector<BareModel::Row> RowsFrom(const std::vector<BareId>& ids) {
    const QLocale locale;
    std::vector<BareModel::Row> rows;
    rows.reserve(ids.size());
    for (const BareId& id : ids)
        if (id.usable) rows.push_back({{id.subject, id.issuer, ShortDate(locale, id.year, id.month, id.day)}});
    return rows;
}

// The bare view as the page's list is set up: three columns, one row height, on show.
struct BareView {
    BareModel model;
    QTreeView view;
    BareView() {
        view.setRootIsDecorated(false);
        view.setUniformRowHeights(true);
        view.setModel(&model);
        view.resize(400, 200);
        view.show();
    }
    void Settle() { QApplication::processEvents(); }
    // A click on a column header, events processed after it, as a user's click on the page's list.
    void ClickHeader(int column) {
        QHeaderView* header = view.header();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
};

// Times per size, so that the largest size can report the exponent of a log-log fit.
double FitExponent(std::map<long, double>& times, long n, double seconds) {
    times[n] = seconds;
    if (times.size() < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [size, t] : times) {
        const double x = std::log(double(size)), y = std::log(t);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double m = double(times.size());
    return (m * sxy - sx * sy) / (m * sxx - sx * sx);
}

void Report(benchmark::State& state, std::map<long, double>& times, double page, double bare) {
    const double iterations = double(state.iterations());
    if (iterations <= 0 || bare <= 0) return;
    state.counters["bare_ms"] = bare * 1e3 / iterations;
    state.counters["page_vs_bare"] = page / bare;
    state.counters["exponent"] = FitExponent(times, state.range(0), page / iterations);
}

// Runs body with the page on show, filled from the data file as it is.
template <class Body>
void WithPage(Body body) {
    CSecOptDlg dialog;
    vnui::OnNextModal(IDD_SECURITY_OPTIONS, [&](HWND) {
        body(dialog.m_digSigTab);
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
}

// The page's list as before a fill: no records, rows or columns.
void ClearPage(CDigSigTab& page) {
    for (int i = page.m_digitalIdList.GetItemCount() - 1; i >= 0; --i)
        delete reinterpret_cast<DigitalIdEntry*>(page.m_digitalIdList.GetItemData(i));
    page.m_digitalIdList.DeleteAllItems();
    while (page.m_digitalIdList.GetColumnCount() > 0) page.m_digitalIdList.DeleteColumn(0);
}

// Filling the list with the store's n IDs through the page's FillDigitalIdList, until the view has
// them, against building the same rows from the parsed file and filling the bare view. The store's
// parsed file is current (the dialog opened on it) as the bare side's parsed data is.
void BM_FillDigitalIds(benchmark::State& state) {
    const long n = state.range(0);
    static std::map<long, double> times;
    WriteComponentData(n);
    const std::vector<BareId> ids = ParseIds(DataPath());
    BareView bare;
    double pageSeconds = 0, bareSeconds = 0;
    WithPage([&](CDigSigTab& page) {
        for (auto _ : state) {
            ClearPage(page);
            bare.model.Fill({});
            QApplication::processEvents();
            auto t0 = std::chrono::steady_clock::now();
            page.FillDigitalIdList();
            QApplication::processEvents();
            auto t1 = std::chrono::steady_clock::now();
            bare.model.Fill(RowsFrom(ids));
            bare.Settle();
            auto t2 = std::chrono::steady_clock::now();
            if (page.m_digitalIdList.GetItemCount() != n) state.SkipWithError("not all IDs listed");
            const double p = std::chrono::duration<double>(t1 - t0).count();
            pageSeconds += p;
            bareSeconds += std::chrono::duration<double>(t2 - t1).count();
            state.SetIterationTime(p);
        }
        ClearPage(page);
    });
    Report(state, times, pageSeconds, bareSeconds);
}
BENCHMARK(BM_FillDigitalIds)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Sorting by each column in turn through the column header, on both sides.
void BM_SortDigitalIds(benchmark::State& state) {
    const long n = state.range(0);
    static std::map<long, double> times;
    for (bool& flag : s_sortAscending) flag = false;
    WriteComponentData(n);
    BareView bare;
    bare.model.Fill(RowsFrom(ParseIds(DataPath())));
    bare.Settle();

    double pageSeconds = 0, bareSeconds = 0;
    WithPage([&](CDigSigTab& page) {
        QApplication::processEvents();
        const HWND list = vnui::FindControl(page.GetSafeHwnd(), IDC_DIGITAL_ID_LIST);
        // The bare view as large as the page's list, sorting on header clicks too: both paint alike.
        if (CWnd* control = page.GetDlgItem(IDC_DIGITAL_ID_LIST)) {
            RECT r{};
            control->GetWindowRect(&r);
            bare.view.resize(r.right - r.left, r.bottom - r.top);
        }
        bare.view.setSortingEnabled(true);
        bare.Settle();
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            bool clicked = true;
            for (int column = 0; column < 3; ++column) clicked = vnui::UserColumnClick(list, column) && clicked;
            QApplication::processEvents();
            auto t1 = std::chrono::steady_clock::now();
            for (int column = 0; column < 3; ++column) bare.ClickHeader(column);
            bare.Settle();
            auto t2 = std::chrono::steady_clock::now();
            if (!clicked) {
                state.SkipWithError("the column header could not be clicked");
                break;
            }
            const double p = std::chrono::duration<double>(t1 - t0).count();
            pageSeconds += p;
            bareSeconds += std::chrono::duration<double>(t2 - t1).count();
            state.SetIterationTime(p);
        }
    });
    Report(state, times, pageSeconds, bareSeconds);
}
BENCHMARK(BM_SortDigitalIds)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening the dialog on the page with every ID from the store, against parsing the same data file
// and filling the bare view. The file is written afresh before each run, outside the timers, as by
// a script that has just written it.
void BM_OpenPageFromStore(benchmark::State& state) {
    const long n = state.range(0);
    static std::map<long, double> times;
    double pageSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        WriteComponentData(n);
        auto t0 = std::chrono::steady_clock::now();
        WithPage([&](CDigSigTab& page) {
            if (page.m_digitalIdList.GetItemCount() != n) state.SkipWithError("not all IDs listed");
        });
        auto t1 = std::chrono::steady_clock::now();
        {
            BareView bare;
            bare.model.Fill(RowsFrom(ParseIds(DataPath())));
            bare.Settle();
        }
        auto t2 = std::chrono::steady_clock::now();
        const double p = std::chrono::duration<double>(t1 - t0).count();
        pageSeconds += p;
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(p);
    }
    Report(state, times, pageSeconds, bareSeconds);
}
BENCHMARK(BM_OpenPageFromStore)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    SetString(HKEY_CURRENT_USER, u"Software\\VnHost\\Components", u"DataFile", Wide(DataPath().string()));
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
