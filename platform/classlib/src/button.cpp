// Buttons: push buttons, check boxes, radio buttons and group boxes.
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "controls.h"

namespace vncl {

namespace {

// A check box that the platform does not toggle by itself (BS_CHECKBOX, BS_3STATE).
class ManualCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    // Whether a click changes the state by itself; false leaves the change to the program.
    bool autoCheck = true;

protected:
    // Qt calls this on a click, before it emits clicked. Skipping the base call keeps the old
    // state, yet the program still gets BN_CLICKED and can call SetCheck.
    void nextCheckState() override
    {
        if (autoCheck)
            QCheckBox::nextCheckState();
    }
};

}  // namespace

Wnd* MakeButton(Wnd* dialog, const VNDLGITEM& item)
{
    QWidget* parent = dialog->widget;
    const QString text = ToQ(item.text);
    const DWORD type = item.style & BS_TYPEMASK;
    // Returns early because a group box is not a QAbstractButton and sends no click.
    if (type == BS_GROUPBOX)
        return NewControl(Kind::GroupBox, new QGroupBox(text, parent), dialog, item);
    Kind kind;
    QAbstractButton* button;
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE) {
        kind = Kind::CheckBox;
        auto* box = new ManualCheckBox(text, parent);
        box->autoCheck = type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE;
        box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
        button = box;
    } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        kind = Kind::RadioButton;
        button = new QRadioButton(text, parent);
    } else {
        kind = Kind::PushButton;
        auto* push = new QPushButton(text, parent);
        // Qt would otherwise let a focused push button in a dialog take over as default; here only
        // BS_DEFPUSHBUTTON marks it.
        push->setAutoDefault(false);
        push->setDefault(type == BS_DEFPUSHBUTTON);
        button = push;
    }
    Wnd* w = NewControl(kind, button, dialog, item);
    // The slot keeps the handle, not the record, and looks it up again on each click, so a record
    // that has gone is not touched.
    HWND h = ToHwnd(w);
    // Qt emits clicked for a click but not for setChecked, so SetCheck does not send BN_CLICKED.
    QObject::connect(button, &QAbstractButton::clicked, button, [h]() {
        if (Wnd* r = FromHwnd(h))
            SendCommandNotify(r, BN_CLICKED);
    });
    return w;
}

}  // namespace vncl

using namespace vncl;

namespace {
// Null for a group box, for another kind of control and when the widget has gone; callers then do
// nothing or report unchecked.
Wnd* AnyButton(const CWnd* wnd)
{
    Wnd* w = FromHwnd(wnd->m_hWnd);
    if (!w || !w->widget)
        return nullptr;
    return w->kind == Kind::CheckBox || w->kind == Kind::RadioButton || w->kind == Kind::PushButton ? w : nullptr;
}
}  // namespace

// ---- CButton ----

int CButton::GetCheck() const
{
    Wnd* w = AnyButton(this);
    if (!w || w->kind == Kind::PushButton)
        return BST_UNCHECKED;
    auto* button = static_cast<QAbstractButton*>(w->widget.data());
    if (w->kind == Kind::CheckBox) {
        switch (static_cast<QCheckBox*>(button)->checkState()) {
        case Qt::Checked:
            return BST_CHECKED;
        case Qt::PartiallyChecked:
            return BST_INDETERMINATE;
        default:
            return BST_UNCHECKED;
        }
    }
    return button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int nCheck)
{
    Wnd* w = AnyButton(this);
    if (!w || w->kind == Kind::PushButton)
        return;
    Guard guard(w);
    if (w->kind == Kind::CheckBox) {
        auto* box = static_cast<QCheckBox*>(w->widget.data());
        // A box without a third state shows BST_INDETERMINATE as checked. Values other than
        // BST_CHECKED and BST_INDETERMINATE clear the box.
        Qt::CheckState state = nCheck == BST_CHECKED         ? Qt::Checked
                               : nCheck == BST_INDETERMINATE ? (box->isTristate() ? Qt::PartiallyChecked : Qt::Checked)
                                                             : Qt::Unchecked;
        box->setCheckState(state);
    } else {
        static_cast<QAbstractButton*>(w->widget.data())->setChecked(nCheck == BST_CHECKED);
    }
}
