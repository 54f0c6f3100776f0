// The tab control.
#include <algorithm>

#include <QFrame>
#include <QTabBar>

#include "controls.h"

namespace vncl {

// A tab bar above a display area in which the owner places the pages.
class TabWidget : public QWidget {
public:
    explicit TabWidget(QWidget* parent) : QWidget(parent)
    {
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
    void resizeEvent(QResizeEvent*) override
    {
        int h = BarHeight();
        bar->setGeometry(0, 0, width(), h);
        frame->setGeometry(0, h - 1, width(), std::max(height() - h + 1, 0));
    }
};

QWidget* TabBarOf(Wnd* w)
{
    return w && w->tab ? w->tab->bar : nullptr;
}

bool SwitchTabAsUser(Wnd* w, int index)
{
    if (!w || !w->tab || index < 0 || index >= w->tab->bar->count() || index == w->tabCurSel)
        return false;
    HWND h = ToHwnd(w);
    // The parent may refuse while the old page is still the current one; the bar then goes back.
    NMHDR changing{};
    changing.code = TCN_SELCHANGING;
    const bool refused = SendNotify(w, &changing) != 0;
    if (!FromHwnd(h))
        return false;
    QTabBar* bar = w->tab->bar;
    ++w->programmatic;
    bar->setCurrentIndex(refused ? std::max(w->tabCurSel, 0) : index);
    --w->programmatic;
    if (refused)
        return false;
    w->tabCurSel = index;
    SendSimpleNotify(w, TCN_SELCHANGE);
    return FromHwnd(h) != nullptr;
}

Wnd* MakeTabControl(Wnd* dialog, const VNDLGITEM& item)
{
    auto* tab = new TabWidget(dialog->widget);
    Wnd* w = NewControl(Kind::Tab, tab, dialog, item);
    w->tab = tab;
    HWND h = ToHwnd(w);
    QTabBar* bar = tab->bar;
    // The tab control takes the focus on its bar: one stop, not a wrapper and then the bar.
    tab->setFocusProxy(bar);
    auto userSwitch = [h](int index) {
        Wnd* r = FromHwnd(h);
        if (r && !r->programmatic)
            SwitchTabAsUser(r, index);
    };
    // The switch is reported once the bar has moved. A click on the tab already on show counts
    // only while nothing is selected (after an out-of-range SetCurSel).
    QObject::connect(bar, &QTabBar::currentChanged, tab, userSwitch);
    QObject::connect(bar, &QTabBar::tabBarClicked, tab, [bar, userSwitch](int index) {
        if (index >= 0 && index == bar->currentIndex())
            userSwitch(index);
    });
    return w;
}

}  // namespace vncl

using namespace vncl;

// ---- CTabCtrl ----

namespace {
Wnd* TC(const CWnd* wnd)
{
    return Rec(wnd, Kind::Tab);
}
}  // namespace

LONG CTabCtrl::InsertItem(int nItem, LPCWSTR lpszItem)
{
    Wnd* w = TC(this);
    if (!w || nItem < 0)
        return -1;
    QTabBar* bar = w->tab->bar;
    int index = std::min(nItem, bar->count());
    Guard guard(w);
    bar->insertTab(index, ToQ(lpszItem));
    if (bar->count() == 1)
        w->tabCurSel = 0;
    else if (w->tabCurSel >= index)
        ++w->tabCurSel;
    return index;
}

BOOL CTabCtrl::DeleteItem(int nItem)
{
    Wnd* w = TC(this);
    if (!w || nItem < 0 || nItem >= w->tab->bar->count())
        return FALSE;
    Guard guard(w);
    w->tab->bar->removeTab(nItem);
    if (w->tabCurSel == nItem)
        w->tabCurSel = -1;
    else if (w->tabCurSel > nItem)
        --w->tabCurSel;
    return TRUE;
}

BOOL CTabCtrl::DeleteAllItems()
{
    Wnd* w = TC(this);
    if (!w)
        return FALSE;
    Guard guard(w);
    while (w->tab->bar->count() > 0)
        w->tab->bar->removeTab(0);
    w->tabCurSel = -1;
    return TRUE;
}

int CTabCtrl::GetItemCount() const
{
    Wnd* w = TC(this);
    return w ? w->tab->bar->count() : 0;
}

int CTabCtrl::GetCurSel() const
{
    Wnd* w = TC(this);
    return w ? w->tabCurSel : -1;
}

int CTabCtrl::SetCurSel(int nItem)
{
    Wnd* w = TC(this);
    if (!w)
        return -1;
    int previous = w->tabCurSel;
    Guard guard(w);
    if (nItem < 0 || nItem >= w->tab->bar->count()) {
        w->tabCurSel = -1;
        return previous;
    }
    w->tab->bar->setCurrentIndex(nItem);
    w->tabCurSel = nItem;
    return previous;
}

void CTabCtrl::AdjustRect(BOOL bLarger, LPRECT lpRect)
{
    Wnd* w = TC(this);
    if (!w || !lpRect)
        return;
    const int bar = w->tab->BarHeight();
    const int margin = 4;
    if (bLarger) {
        lpRect->left -= margin;
        lpRect->right += margin;
        lpRect->top -= bar + margin;
        lpRect->bottom += margin;
    } else {
        lpRect->left += margin;
        lpRect->right -= margin;
        lpRect->top += bar + margin;
        lpRect->bottom -= margin;
    }
}
