// The tab control.
#include <algorithm>

#include "controls.h"

namespace vncl {

QWidget* TabBarOf(Wnd* w) { return w && w->tab ? w->tab->bar : nullptr; }

bool SwitchTabAsUser(Wnd* w, int index) {
    if (!w || !w->tab || index < 0 || index >= w->tab->bar->count() || index == w->tabCurSel) return false;
    HWND h = ToHwnd(w);
    // The parent may refuse while the old page is still the current one; the bar then goes back.
    NMHDR changing{};
    changing.code = TCN_SELCHANGING;
    const bool refused = SendNotify(w, &changing) != 0;
    if (!FromHwnd(h)) return false;
    QTabBar* bar = w->tab->bar;
    ++w->programmatic;
    bar->setCurrentIndex(refused ? std::max(w->tabCurSel, 0) : index);
    --w->programmatic;
    if (refused) return false;
    w->tabCurSel = index;
    SendSimpleNotify(w, TCN_SELCHANGE);
    return FromHwnd(h) != nullptr;
}

}  // namespace vncl

using namespace vncl;

// ---- CTabCtrl ----

namespace {
Wnd* TC(const CWnd* wnd) { return Rec(wnd, Kind::Tab); }
}

LONG CTabCtrl::InsertItem(int nItem, LPCWSTR lpszItem) {
    Wnd* w = TC(this);
    if (!w || nItem < 0) return -1;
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

BOOL CTabCtrl::DeleteItem(int nItem) {
    Wnd* w = TC(this);
    if (!w || nItem < 0 || nItem >= w->tab->bar->count()) return FALSE;
    Guard guard(w);
    w->tab->bar->removeTab(nItem);
    if (w->tabCurSel == nItem)
        w->tabCurSel = -1;
    else if (w->tabCurSel > nItem)
        --w->tabCurSel;
    return TRUE;
}

BOOL CTabCtrl::DeleteAllItems() {
    Wnd* w = TC(this);
    if (!w) return FALSE;
    Guard guard(w);
    while (w->tab->bar->count() > 0) w->tab->bar->removeTab(0);
    w->tabCurSel = -1;
    return TRUE;
}

int CTabCtrl::GetItemCount() const {
    Wnd* w = TC(this);
    return w ? w->tab->bar->count() : 0;
}

int CTabCtrl::GetCurSel() const {
    Wnd* w = TC(this);
    return w ? w->tabCurSel : -1;
}

int CTabCtrl::SetCurSel(int nItem) {
    Wnd* w = TC(this);
    if (!w) return -1;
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

void CTabCtrl::AdjustRect(BOOL bLarger, LPRECT lpRect) {
    Wnd* w = TC(this);
    if (!w || !lpRect) return;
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
