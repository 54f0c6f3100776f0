// Edit boxes, single- and multi-line.
#include <algorithm>

#include <QPlainTextEdit>

#include "controls.h"

using namespace vncl;

// ---- CEdit ----

void CEdit::SetSel(int nStartChar, int nEndChar, BOOL) {
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget) return;
    if (w->kind == Kind::Edit) {
        auto* edit = static_cast<QLineEdit*>(w->widget.data());
        int len = static_cast<int>(edit->text().size());
        if (nStartChar < 0) {
            edit->deselect();
            return;
        }
        int end = (nEndChar < 0 || nEndChar > len) ? len : nEndChar;
        int start = std::min(nStartChar, len);
        edit->setSelection(start, end - start);
    } else if (w->kind == Kind::MultiEdit) {
        auto* edit = static_cast<QPlainTextEdit*>(w->widget.data());
        QTextCursor cursor = edit->textCursor();
        int len = edit->document()->characterCount() - 1;
        int start = std::clamp(nStartChar, 0, len);
        int end = (nEndChar < 0 || nEndChar > len) ? len : nEndChar;
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        edit->setTextCursor(cursor);
        edit->ensureCursorVisible();
    }
}

void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
    nStartChar = nEndChar = 0;
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget) return;
    if (w->kind == Kind::Edit) {
        auto* edit = static_cast<QLineEdit*>(w->widget.data());
        if (edit->hasSelectedText()) {
            nStartChar = edit->selectionStart();
            nEndChar = edit->selectionEnd();
        } else {
            nStartChar = nEndChar = edit->cursorPosition();
        }
    } else if (w->kind == Kind::MultiEdit) {
        QTextCursor cursor = static_cast<QPlainTextEdit*>(w->widget.data())->textCursor();
        nStartChar = cursor.selectionStart();
        nEndChar = cursor.selectionEnd();
    }
}

void CEdit::SetLimitText(UINT nMax) {
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget) return;
    int limit = (nMax == 0 || nMax > 0x7FFFFFFE) ? 0x7FFFFFFE : static_cast<int>(nMax);
    w->limit = limit;
}

void CEdit::LimitText(int nChars) { SetLimitText(static_cast<UINT>(std::max(nChars, 0))); }

UINT CEdit::GetLimitText() const {
    Wnd* w = FromHwnd(m_hWnd);
    return w ? static_cast<UINT>(w->limit) : 0;
}

void CEdit::ReplaceSel(LPCWSTR lpszNewText) {
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget) return;
    QString text = ToQ(lpszNewText);
    if (w->kind == Kind::Edit) {
        {
            Guard guard(w);
            static_cast<QLineEdit*>(w->widget.data())->insert(text);
        }
        SendCommandNotify(w, EN_CHANGE);
    } else if (w->kind == Kind::MultiEdit) {
        static_cast<QPlainTextEdit*>(w->widget.data())->insertPlainText(text);
    }
}
