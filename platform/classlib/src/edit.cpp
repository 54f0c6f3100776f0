// Edit boxes, single- and multi-line.
#include <algorithm>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QValidator>

#include "controls.h"

namespace vncl {

namespace {

// The edit box's text limit: typing that would make the text longer than the limit is refused,
// while the program may set any text (the platform does not cut what is already there).
class LimitValidator : public QValidator {
public:
    // m_length starts from the text already in the box, so text that is over the limit from the
    // start still counts as the length before the first change. The edit is the parent and deletes
    // the validator with itself.
    LimitValidator(QLineEdit* edit, HWND h) : QValidator(edit), m_hwnd(h), m_length(edit->text().size())
    {
        // The line edit validates its new text; the length before the change is kept here.
        QObject::connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { m_length = text.size(); });
    }
    State validate(QString& input, int&) const override
    {
        // The line edit calls this before it emits textChanged, so m_length still holds the old
        // length. With a limit of 5 and 8 characters set by the program, deleting down to 7 passes
        // because 7 is not above 8, while typing a ninth is Invalid.
        Wnd* w = FromHwnd(m_hwnd);
        if (!w || w->programmatic)
            return Acceptable;
        return input.size() > w->limit && input.size() > m_length ? Invalid : Acceptable;
    }

private:
    HWND m_hwnd;
    qsizetype m_length;
};

Wnd* MakeMultiLineEdit(Wnd* dialog, const VNDLGITEM& item)
{
    // The text goes in before the signal is connected, so the initial text sends no EN_CHANGE.
    auto* edit = new QPlainTextEdit(ToQ(item.text), dialog->widget);
    edit->setReadOnly(item.style & ES_READONLY);
    edit->setTabChangesFocus(true);
    Wnd* w = NewControl(Kind::MultiEdit, edit, dialog, item);
    HWND h = ToHwnd(w);
    // The handler keeps the handle and looks the record up again at each change, so a window that
    // has gone is simply ignored.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [h]() {
        Wnd* r = FromHwnd(h);
        if (!r || r->programmatic)
            return;
        auto* edit = static_cast<QPlainTextEdit*>(r->widget.data());
        // Typing past the limit is refused: the excess just typed goes again.
        int excess = edit->document()->characterCount() - 1 - r->limit;
        // characterCount also counts the closing paragraph separator, hence the minus 1. With a
        // limit of 10 and 12 characters in the document, excess is 2 and the two characters before
        // the cursor are taken out.
        if (excess > 0) {
            // Removing the excess fires textChanged again; the raised counter makes that nested
            // call return at once.
            ++r->programmatic;
            QTextCursor cursor = edit->textCursor();
            cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, excess);
            cursor.removeSelectedText();
            --r->programmatic;
            return;
        }
        SendCommandNotify(r, EN_CHANGE);
    });
    return w;
}

}  // namespace

Wnd* MakeEdit(Wnd* dialog, const VNDLGITEM& item)
{
    const DWORD style = item.style;
    if (style & ES_MULTILINE)
        return MakeMultiLineEdit(dialog, item);
    auto* edit = new QLineEdit(ToQ(item.text), dialog->widget);
    // The line edit's own maximum would also cut text set by the program, so it is raised out of
    // the way and LimitValidator enforces the limit.
    edit->setMaxLength(0x7FFFFFFE);
    if (style & ES_PASSWORD)
        edit->setEchoMode(QLineEdit::Password);
    edit->setReadOnly(style & ES_READONLY);
    Wnd* w = NewControl(Kind::Edit, edit, dialog, item);
    HWND h = ToHwnd(w);
    // The validator finds the limit through the handle, so it can be made only once NewControl has
    // returned the record.
    edit->setValidator(new LimitValidator(edit, h));
    QObject::connect(edit, &QLineEdit::textChanged, edit, [h]() {
        Wnd* r = FromHwnd(h);
        if (r && !r->programmatic)
            SendCommandNotify(r, EN_CHANGE);
    });
    return w;
}

}  // namespace vncl

using namespace vncl;

// ---- CEdit ----

void CEdit::SetSel(int nStartChar, int nEndChar, BOOL)
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget)
        return;
    if (w->kind == Kind::Edit) {
        auto* edit = static_cast<QLineEdit*>(w->widget.data());
        int len = static_cast<int>(edit->text().size());
        if (nStartChar < 0) {
            edit->deselect();
            return;
        }
        // A negative or too large end means the end of the text: (0, -1) selects everything, and
        // (2, 99) in a text of 5 gives start 2 and length 3.
        int end = (nEndChar < 0 || nEndChar > len) ? len : nEndChar;
        int start = std::min(nStartChar, len);
        edit->setSelection(start, end - start);
    } else if (w->kind == Kind::MultiEdit) {
        auto* edit = static_cast<QPlainTextEdit*>(w->widget.data());
        QTextCursor cursor = edit->textCursor();
        int len = edit->document()->characterCount() - 1;
        // A negative start becomes 0 here, whereas the single-line box drops its selection.
        int start = std::clamp(nStartChar, 0, len);
        int end = (nEndChar < 0 || nEndChar > len) ? len : nEndChar;
        // The first call puts the anchor at start, the second drags the caret to end. textCursor()
        // gave a copy, so nothing shows until setTextCursor.
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        edit->ensureCursorVisible();
    }
}

void CEdit::GetSel(int& nStartChar, int& nEndChar) const
{
    // Both results are set first, so the early returns leave the caller with 0 and 0.
    nStartChar = nEndChar = 0;
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget)
        return;
    if (w->kind == Kind::Edit) {
        auto* edit = static_cast<QLineEdit*>(w->widget.data());
        if (edit->hasSelectedText()) {
            nStartChar = edit->selectionStart();
            nEndChar = edit->selectionEnd();
        } else {
            // With nothing selected, both ends are the caret position.
            nStartChar = nEndChar = edit->cursorPosition();
        }
    } else if (w->kind == Kind::MultiEdit) {
        QTextCursor cursor = static_cast<QPlainTextEdit*>(w->widget.data())->textCursor();
        nStartChar = cursor.selectionStart();
        nEndChar = cursor.selectionEnd();
    }
}

void CEdit::SetLimitText(UINT nMax)
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget)
        return;
    // 0 stands for the largest limit, as do values above it that would not fit the int.
    int limit = (nMax == 0 || nMax > 0x7FFFFFFE) ? 0x7FFFFFFE : static_cast<int>(nMax);
    // Text already in the box is not touched; the new limit counts from the next edit by the user.
    w->limit = limit;
}

void CEdit::LimitText(int nChars)
{
    SetLimitText(static_cast<UINT>(std::max(nChars, 0)));
}

UINT CEdit::GetLimitText() const
{
    Wnd* w = FromHwnd(m_hWnd);
    return w ? static_cast<UINT>(w->limit) : 0;
}

void CEdit::ReplaceSel(LPCWSTR lpszNewText)
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget)
        return;
    QString text = ToQ(lpszNewText);
    if (w->kind == Kind::Edit) {
        {
            // Under the guard the inserted text passes the validator whatever its length, and the
            // textChanged handler stays silent. The block ends before the single EN_CHANGE below,
            // so the parent's handler does not run under this guard.
            Guard guard(w);
            static_cast<QLineEdit*>(w->widget.data())->insert(text);
        }
        SendCommandNotify(w, EN_CHANGE);
    } else if (w->kind == Kind::MultiEdit) {
        // No guard here: the textChanged handler of the box applies the limit and sends EN_CHANGE
        // itself.
        static_cast<QPlainTextEdit*>(w->widget.data())->insertPlainText(text);
    }
}
