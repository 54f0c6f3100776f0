// Buttons: push buttons, check boxes and radio buttons.
#include "controls.h"

using namespace vncl;

namespace {
Wnd* AnyButton(const CWnd* wnd) {
    Wnd* w = FromHwnd(wnd->m_hWnd);
    if (!w || !w->widget) return nullptr;
    return w->kind == Kind::CheckBox || w->kind == Kind::RadioButton || w->kind == Kind::PushButton ? w : nullptr;
}
}  // namespace

// ---- CButton ----

int CButton::GetCheck() const {
    Wnd* w = AnyButton(this);
    if (!w || w->kind == Kind::PushButton) return BST_UNCHECKED;
    auto* button = static_cast<QAbstractButton*>(w->widget.data());
    if (w->kind == Kind::CheckBox) {
        switch (static_cast<QCheckBox*>(button)->checkState()) {
        case Qt::Checked: return BST_CHECKED;
        case Qt::PartiallyChecked: return BST_INDETERMINATE;
        default: return BST_UNCHECKED;
        }
    }
    return button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int nCheck) {
    Wnd* w = AnyButton(this);
    if (!w || w->kind == Kind::PushButton) return;
    Guard guard(w);
    if (w->kind == Kind::CheckBox) {
        auto* box = static_cast<QCheckBox*>(w->widget.data());
        Qt::CheckState state = nCheck == BST_CHECKED ? Qt::Checked
                               : nCheck == BST_INDETERMINATE ? (box->isTristate() ? Qt::PartiallyChecked : Qt::Checked)
                                                             : Qt::Unchecked;
        box->setCheckState(state);
    } else {
        static_cast<QAbstractButton*>(w->widget.data())->setChecked(nCheck == BST_CHECKED);
    }
}
