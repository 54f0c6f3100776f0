// Opening, initialising and closing a template dialog of the class library, beside a bare Qt dialog
// with the same widgets; both close from their event loop, so exec() is part of each run. The
// templates come from the class-library tests' resource library (ClasslibTestRes.dll beside this
// program). Also: filling and sorting a 100,000-item list view, and the Security Options dialog
// itself with the demo data (both pages, and the Digital signatures page alone) beside a bare Qt
// dialog with the same widgets that reads the same data file.
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QTreeView>

#include <afxcmn.h>
#include <afxwin.h>
#include <benchmark/benchmark.h>
#include <vnuser.h>

#include <ModuleState.h>
#include <ResourceIds.h>
#include <SecOptDlg.h>
#include <vnhost/HostControl.h>

namespace {

constexpr UINT kControlsTemplate = 100;  // the test resources' dialog with one control of each kind
constexpr int kListView = 1007;

// The library is loaded on the first call and the handle kept for the whole run, a null one too,
// so a failed load is not tried again. Ready() makes that first call before the timed loop, which
// keeps the load out of the measurements.
HMODULE Resources() {
    static HMODULE module = LoadLibraryW(u"ClasslibTestRes.dll");
    return module;
}

class ClosingDialog : public CDialog {
public:
    ClosingDialog() : CDialog(kControlsTemplate) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // A zero timer fires only once events are processed, so EndDialog runs from the modal loop
        // and not from within OnInitDialog. Ending the dialog here directly would leave the event
        // loop out of the measured time.
        QTimer::singleShot(0, [this]() { EndDialog(IDOK); });
        return TRUE;
    }
};

// The dialog object lives for one call, so construction and destruction are part of each measured
// run.
void RunTemplateDialog() {
    ClosingDialog dialog;
    benchmark::DoNotOptimize(dialog.DoModal());
}

void RunBareDialog() {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Controls"));
    dialog.setFixedSize(438, 357);
    // Widgets get fixed pixel rectangles instead of a layout, so no layout calculation enters the
    // bare side's time. Each is a child of the dialog, directly or through another widget, and is
    // deleted with it.
    auto place = [](QWidget* w, int x, int y, int cx, int cy) { w->setGeometry(x, y, cx, cy); };
    place(new QLineEdit(&dialog), 10, 11, 180, 23);
    auto* password = new QLineEdit(&dialog);
    password->setEchoMode(QLineEdit::Password);
    place(password, 10, 41, 180, 23);
    place(new QCheckBox(QStringLiteral("&Check"), &dialog), 10, 70, 180, 16);
    place(new QComboBox(&dialog), 10, 93, 180, 24);
    place(new QComboBox(&dialog), 10, 122, 180, 24);
    place(new QListWidget(&dialog), 202, 11, 150, 81);
    auto* view = new QTreeView(&dialog);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    place(view, 202, 97, 225, 97);
    // The rectangle belongs to a plain container widget; the tab bar inside it keeps its own
    // default geometry.
    auto* tabs = new QWidget(&dialog);
    new QTabBar(tabs);
    place(tabs, 10, 203, 417, 65);
    place(new QLabel(QStringLiteral("Label"), &dialog), 10, 276, 180, 13);
    place(new QPlainTextEdit(&dialog), 202, 276, 225, 32);
    place(new QPushButton(QStringLiteral("Nested"), &dialog), 10, 325, 75, 23);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setDefault(true);
    place(ok, 270, 325, 75, 23);
    place(new QPushButton(QStringLiteral("Cancel"), &dialog), 352, 325, 75, 23);
    QTimer::singleShot(0, &dialog, [&dialog]() { dialog.done(1); });
    benchmark::DoNotOptimize(dialog.exec());
}

// Must run before a benchmark uses kControlsTemplate. The resource handle is set again each time
// because BM_SecurityOptionsVsBare points it at another library. On false the error is already
// recorded in the state, and the caller has only to return.
bool Ready(benchmark::State& state) {
    if (!Resources()) {
        state.SkipWithError("ClasslibTestRes.dll not found beside the program");
        return false;
    }
    AfxSetResourceHandle(Resources());
    return true;
}

void BM_TemplateDialog(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) RunTemplateDialog();
}
BENCHMARK(BM_TemplateDialog)->Unit(benchmark::kMicrosecond);

void BM_BareQtDialog(benchmark::State& state) {
    for (auto _ : state) RunBareDialog();
}
BENCHMARK(BM_BareQtDialog)->Unit(benchmark::kMicrosecond);

// Both kinds, alternately, so that the ratio compares like with like.
void BM_TemplateVsBare(benchmark::State& state) {
    if (!Ready(state)) return;
    using Clock = std::chrono::steady_clock;
    // The framework's own time covers both dialogs together, so each side is summed separately
    // here. The middle time stamp ends one side and starts the other, leaving no gap between them.
    Clock::duration templateTime{}, bareTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        RunTemplateDialog();
        auto t1 = Clock::now();
        RunBareDialog();
        auto t2 = Clock::now();
        templateTime += t1 - t0;
        bareTime += t2 - t1;
    }
    // Totals become averages per iteration: 3,000 us over 10 iterations gives 300 us. With 200 us
    // on the bare side the ratio is 1.5. A bare time of zero reports a ratio of 0 instead of
    // dividing by it.
    const double n = static_cast<double>(state.iterations());
    const double tpl = std::chrono::duration<double, std::micro>(templateTime).count() / n;
    const double bare = std::chrono::duration<double, std::micro>(bareTime).count() / n;
    state.counters["template_us"] = tpl;
    state.counters["bare_us"] = bare;
    state.counters["ratio"] = bare > 0 ? tpl / bare : 0;  // aim: 1.5 or less
}
BENCHMARK(BM_TemplateVsBare)->Unit(benchmark::kMicrosecond);

// Compares the numbers stored as item data, not the displayed texts. The third argument is the one
// given to SortItems: for a = 3 and b = 5 the result is -1 when it is 1, and 1 when it is 0.
// Comparing instead of subtracting avoids a difference that does not fit in an int.
int CALLBACK CompareText(LPARAM a, LPARAM b, LPARAM ascending) {
    int r = a < b ? -1 : (a > b ? 1 : 0);
    return ascending ? r : -r;
}

// Filling and both sorts happen inside OnInitDialog, so the time of DoModal includes them along
// with opening and closing the dialog.
class ListDialog : public CDialog {
public:
    explicit ListDialog(int count) : CDialog(kControlsTemplate), m_count(count) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // The cast relies on the template having a list view under this ID; a changed template
        // must keep the two in step.
        auto* list = static_cast<CListCtrl*>(GetDlgItem(kListView));
        list->InsertColumn(0, u"Subject", LVCFMT_LEFT, 100);
        list->InsertColumn(1, u"Issuer", LVCFMT_LEFT, 100);
        list->InsertColumn(2, u"Date", LVCFMT_LEFT, 60);
        CString text;
        for (int i = 0; i < m_count; ++i) {
            // Scatters the numbers without a random generator. 7919 is prime and does not divide
            // 100,000, so each number from 0 to 99,999 occurs once: i = 1 gives 7919, i = 13 gives
            // 2947. The product stays within an int for counts up to about 271,000.
            text.Format(u"Subject %d", (i * 7919) % m_count);
            int item = list->InsertItem(i, text);
            list->SetItemText(item, 1, u"Issuer");
            list->SetItemText(item, 2, u"01/02/2030");
            // The item data repeats the number in the subject, since CompareText sees nothing else
            // of the item.
            list->SetItemData(item, static_cast<DWORD_PTR>((i * 7919) % m_count));
        }
        // Selects the item at index 50,000 of 100,000 before sorting, so the sorts work on a list
        // that has a selection.
        list->SetItemState(m_count / 2, LVIS_SELECTED, LVIS_SELECTED);
        list->SortItems(CompareText, 1);
        // The second sort starts from the exact reverse of the order it has to produce.
        list->SortItems(CompareText, 0);
        QTimer::singleShot(0, [this]() { EndDialog(IDOK); });
        return TRUE;
    }

private:
    int m_count;
};

void BM_ListViewFillAndSort(benchmark::State& state) {
    if (!Ready(state)) return;
    for (auto _ : state) {
        ListDialog dialog(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(dialog.DoModal());
    }
    // An item counts once per iteration, although it is inserted once and goes through two sorts.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListViewFillAndSort)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- The Security Options dialog ----

std::filesystem::path s_bin;
const char16_t kMachineProductKey[] = u"Software\\VnHost\\Bench";

// Widens byte by byte, which is correct for ASCII text only; the paths and names passed in must
// keep to that.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void SetString(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& text) {
    HKEY h = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return;
    // The size is in bytes and includes the terminating null: "1" takes two characters of two
    // bytes, so 4.
    RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(h);
}

// A library that does not load or lacks the export is passed over silently, and the result of the
// registration is not looked at.
void RegisterComponent(const char* file) {
    HMODULE library = LoadLibraryW(Wide((s_bin / file).string()).c_str());
    if (!library) return;
    if (FARPROC proc = GetProcAddress(library, "DllRegisterServer"))
        reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(proc))();
    FreeLibrary(library);
}

// Both pages when the machine policy allows encryption, the Digital signatures page alone otherwise.
void AllowEncryption(bool allowed) {
    // The key must lie under the same product key that main() hands to SetMachineProductKey. The
    // value is written as text, "1" or "0", not as a number.
    SetString(HKEY_LOCAL_MACHINE, std::u16string(kMachineProductKey) + u"\\Applications\\VnSecOpt",
              u"AllowEncryption", allowed ? u"1" : u"0");
}

void RunSecurityOptions() {
    CSecOptDlg dialog;
    // The callback has to be in place before DoModal, which does not return until the dialog is
    // ended. It holds the dialog by reference, which is valid because the dialog outlives the
    // DoModal call.
    vnui::OnNextModal(IDD_SECURITY_OPTIONS, [&](HWND) { dialog.EndDialog(IDCANCEL); });
    benchmark::DoNotOptimize(dialog.DoModal());
}

// The same widgets in plain Qt, filled from the same data file the plain way.
void RunBareSecurityOptions(bool passwordPage) {
    // Opened and parsed anew in each run, so reading the data counts towards the bare time. If the
    // file cannot be read, the object is empty and the lists stay empty without an error.
    QFile file(QString::fromStdString((s_bin / "VnSecurityDemo.json").string()));
    file.open(QIODevice::ReadOnly);
    const QJsonObject data = QJsonDocument::fromJson(file.readAll()).object();

    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Security Options"));
    dialog.setFixedSize(420, 400);
    auto* tabs = new QTabWidget(&dialog);
    tabs->setGeometry(7, 7, 406, 350);
    if (passwordPage) {
        // Created without a parent; addTab below hands the page to the tab widget, which the
        // dialog owns.
        auto* page = new QWidget;
        new QLabel(QStringLiteral("Password"), page);
        (new QLineEdit(page))->setEchoMode(QLineEdit::Password);
        new QCheckBox(QStringLiteral("Encrypt drawing properties"), page);
        new QLabel(QStringLiteral("Current encryption type:"), page);
        new QLabel(page);
        new QPushButton(QStringLiteral("Advanced Options..."), page);
        auto* providers = new QComboBox(page);
        for (const QJsonValue& p : data.value(u"providers").toArray())
            providers->addItem(p.toObject().value(u"displayName").toString());
        tabs->addTab(page, QStringLiteral("Password"));
    }
    auto* page = new QWidget;
    new QCheckBox(QStringLiteral("Attach digital signature after saving drawing"), page);
    new QLabel(QStringLiteral("Select a digital ID (certificate):"), page);
    // A view does not own its model, so the page is made the parent and deletes it. The rows are
    // added before the view is attached, which spares the view an update per row.
    auto* model = new QStandardItemModel(0, 3, page);
    model->setHorizontalHeaderLabels({QStringLiteral("Issued to"), QStringLiteral("Issued by"), QStringLiteral("Expiration date")});
    for (const QJsonValue& v : data.value(u"digitalIds").toArray()) {
        const QJsonObject id = v.toObject();
        // An ID without a "usable" entry counts as usable; only an explicit false leaves it out.
        if (!id.value(u"usable").toBool(true)) continue;
        // Expects dates such as 2030-01-01. A text that does not parse gives an invalid date,
        // shown as an empty cell.
        const QDate date = QDate::fromString(id.value(u"date").toString(), Qt::ISODate);
        model->appendRow({new QStandardItem(id.value(u"subject").toString()), new QStandardItem(id.value(u"issuer").toString()),
                          new QStandardItem(QLocale().toString(date, QLocale::ShortFormat))});
    }
    auto* view = new QTreeView(page);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setModel(model);
    new QPushButton(QStringLiteral("Signature Information"), page);
    new QLabel(QStringLiteral("Get time stamp from:"), page);
    (new QComboBox(page))->addItem(QStringLiteral("No time stamp"));
    new QLabel(page);
    new QLabel(QStringLiteral("Comment:"), page);
    new QPlainTextEdit(page);
    tabs->addTab(page, QStringLiteral("Digital Signature"));
    new QPushButton(QStringLiteral("OK"), &dialog);
    new QPushButton(QStringLiteral("Cancel"), &dialog);
    new QPushButton(QStringLiteral("Help"), &dialog);
    QTimer::singleShot(0, &dialog, [&dialog]() { dialog.done(0); });
    benchmark::DoNotOptimize(dialog.exec());
}

// Arg 1: both pages; 0: the Digital signatures page alone. Alternated run by run.
void BM_SecurityOptionsVsBare(benchmark::State& state) {
    const bool both = state.range(0) != 0;
    if (!s_resourceModule) {
        state.SkipWithError("VnSecOptRes.dll not found beside the program");
        return;
    }
    // The other benchmarks leave the test library as the resource handle, so it is switched here.
    AfxSetResourceHandle(s_resourceModule);
    // Written before the loop, outside the timed sections. The policy and the passwordPage
    // argument come from the same flag, so both dialogs show the same pages.
    AllowEncryption(both);
    using Clock = std::chrono::steady_clock;
    Clock::duration realTime{}, bareTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        RunSecurityOptions();
        auto t1 = Clock::now();
        RunBareSecurityOptions(both);
        auto t2 = Clock::now();
        realTime += t1 - t0;
        bareTime += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double real = std::chrono::duration<double, std::micro>(realTime).count() / n;
    const double bare = std::chrono::duration<double, std::micro>(bareTime).count() / n;
    state.counters["dialog_us"] = real;
    state.counters["bare_us"] = bare;
    state.counters["ratio"] = bare > 0 ? real / bare : 0;  // goal: 1.2 or less
    state.SetLabel(both ? "both pages" : "digital signatures page");
}
BENCHMARK(BM_SecurityOptionsVsBare)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/vn-bench-dialog-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    // Taken from the running executable, so the libraries are found whatever the current directory
    // is.
    s_bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    // The environment must be complete before InitApplication and the first registry call. A
    // platform plugin chosen by the caller is kept; otherwise Qt runs offscreen and needs no
    // display.
    setenv("VN_REGISTRY_DIR", (std::filesystem::path(folder) / "registry").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vnui::InitApplication(argc, argv);
    vnui::SetUnattended(true);
    vnhost::ResetHost();
    vnhost::SetMachineProductKey(kMachineProductKey);
    SecurityParams record{};
    record.size = sizeof record;
    record.flags = SECOPT_SIGN_DATA;
    vnhost::SetDrawingRecord(&record);
    RegisterComponent("VnDigitalIdStore.dll");
    RegisterComponent("VnProviderCatalog.dll");
    // A failed load does not stop the program: BM_SecurityOptionsVsBare checks the handle and
    // skips itself, while the other benchmarks still run.
    s_resourceModule = LoadLibraryW(Wide((s_bin / "VnSecOptRes.dll").string()).c_str());
    // Nothing here creates none.txt in the new folder, so the variable names a file that does not
    // exist.
    SetEnvironmentVariableW(u"KRMXSIGTIMESRVR", Wide((std::filesystem::path(folder) / "none.txt").string()).c_str());
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows from argv; anything left over is reported and
    // ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // With the error code overload a failed clean-up neither throws nor changes the exit status.
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
