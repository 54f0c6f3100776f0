// What the control files share: the helper classes that creation needs and the program's guard.
#pragma once

#include <algorithm>

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QTabBar>
#include <QValidator>

#include "internal.h"

class QTreeView;

namespace vncl {

// ---- Tab control: a tab bar above a display area in which the owner places the pages ----

class TabWidget : public QWidget {
public:
    explicit TabWidget(QWidget* parent) : QWidget(parent) {
        frame = new QFrame(this);
        frame->setFrameShape(QFrame::StyledPanel);
        bar = new QTabBar(this);
        bar->setDrawBase(false);
        bar->setExpanding(false);
    }
    int BarHeight() const { return std::max(bar->sizeHint().height(), fontMetrics().height() + 10); }
    QFrame* frame;
    QTabBar* bar;

protected:
    void resizeEvent(QResizeEvent*) override {
        int h = BarHeight();
        bar->setGeometry(0, 0, width(), h);
        frame->setGeometry(0, h - 1, width(), std::max(height() - h + 1, 0));
    }
};

// The edit box's text limit: typing that would make the text longer than the limit is refused,
// while the program may set any text (the platform does not cut what is already there).
class LimitValidator : public QValidator {
public:
    LimitValidator(QLineEdit* edit, HWND h) : QValidator(edit), m_hwnd(h), m_length(edit->text().size()) {
        // The line edit validates its new text; the length before the change is kept here.
        QObject::connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { m_length = text.size(); });
    }
    State validate(QString& input, int&) const override {
        Wnd* w = FromHwnd(m_hwnd);
        if (!w || w->programmatic) return Acceptable;
        return input.size() > w->limit && input.size() > m_length ? Invalid : Acceptable;
    }

private:
    HWND m_hwnd;
    qsizetype m_length;
};

// A check box that the platform does not toggle by itself (BS_CHECKBOX, BS_3STATE).
class ManualCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    bool autoCheck = true;

protected:
    void nextCheckState() override {
        if (autoCheck) QCheckBox::nextCheckState();
    }
};

QObject* Watcher();

QTreeView* View(Wnd* w);
QTreeView* MakeListView(DWORD style, QWidget* parent, ListModel*& model);
void WireListView(HWND h, QTreeView* view);

// A control of the given kind, or null.
inline Wnd* Rec(const CWnd* wnd, Kind kind) {
    Wnd* w = FromHwnd(wnd->m_hWnd);
    return w && w->kind == kind && w->widget ? w : nullptr;
}
// Marks the program's own changes, which notify nobody.
struct Guard {
    explicit Guard(Wnd* w) : w(w) { ++w->programmatic; }
    ~Guard() {
        if (Live(w)) --w->programmatic;
    }
    static bool Live(Wnd* w) { return FromHwnd(ToHwnd(w)) != nullptr; }
    Wnd* w;
};

}  // namespace vncl
