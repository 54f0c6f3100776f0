// Opening, initialising and closing a template dialog of the class library, beside a bare Qt dialog
// with the same widgets; both close from their event loop, so exec() is part of each run. The
// templates come from the class-library tests' resource library (ClasslibTestRes.dll beside this
// program). Also: filling and sorting a 100,000-item list view.
#include <chrono>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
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

namespace {

constexpr UINT kControlsTemplate = 100;  // the test resources' dialog with one control of each kind
constexpr int kListView = 1007;

HMODULE Resources() {
    static HMODULE module = LoadLibraryW(u"ClasslibTestRes.dll");
    return module;
}

class ClosingDialog : public CDialog {
public:
    ClosingDialog() : CDialog(kControlsTemplate) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        QTimer::singleShot(0, [this]() { EndDialog(IDOK); });
        return TRUE;
    }
};

void RunTemplateDialog() {
    ClosingDialog dialog;
    benchmark::DoNotOptimize(dialog.DoModal());
}

void RunBareDialog() {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Controls"));
    dialog.setFixedSize(438, 357);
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
    const double n = static_cast<double>(state.iterations());
    const double tpl = std::chrono::duration<double, std::micro>(templateTime).count() / n;
    const double bare = std::chrono::duration<double, std::micro>(bareTime).count() / n;
    state.counters["template_us"] = tpl;
    state.counters["bare_us"] = bare;
    state.counters["ratio"] = bare > 0 ? tpl / bare : 0;  // aim: 1.5 or less
}
BENCHMARK(BM_TemplateVsBare)->Unit(benchmark::kMicrosecond);

int CALLBACK CompareText(LPARAM a, LPARAM b, LPARAM ascending) {
    int r = a < b ? -1 : (a > b ? 1 : 0);
    return ascending ? r : -r;
}

class ListDialog : public CDialog {
public:
    explicit ListDialog(int count) : CDialog(kControlsTemplate), m_count(count) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        auto* list = static_cast<CListCtrl*>(GetDlgItem(kListView));
        list->InsertColumn(0, u"Subject", LVCFMT_LEFT, 100);
        list->InsertColumn(1, u"Issuer", LVCFMT_LEFT, 100);
        list->InsertColumn(2, u"Date", LVCFMT_LEFT, 60);
        CString text;
        for (int i = 0; i < m_count; ++i) {
            text.Format(u"Subject %d", (i * 7919) % m_count);
            int item = list->InsertItem(i, text);
            list->SetItemText(item, 1, u"Issuer");
            list->SetItemText(item, 2, u"01/02/2030");
            list->SetItemData(item, static_cast<DWORD_PTR>((i * 7919) % m_count));
        }
        list->SetItemState(m_count / 2, LVIS_SELECTED, LVIS_SELECTED);
        list->SortItems(CompareText, 1);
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
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListViewFillAndSort)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    vnui::InitApplication(argc, argv);
    vnui::SetUnattended(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
