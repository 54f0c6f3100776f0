// The user-interface thread's message queue for waits (winuser.h): while a component waits there,
// the toolkit keeps painting and running timers, and the user's input is held as messages instead
// of reaching windows that are in the middle of a call. Kept apart from the dialogs' own modal loops.
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <deque>
#include <memory>

#include <vnwin32/windows.h>

namespace {

constexpr DWORD kSliceMs = 10;

struct Held {
    MSG msg{};
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;  // delivered after the wait unless the message was removed
};

WPARAM VirtualKey(const QKeyEvent* key)
{
    switch (key->key()) {
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Tab:
        return VK_TAB;
    case Qt::Key_Space:
        return VK_SPACE;
    default:
        return key->key() >= Qt::Key_0 && key->key() <= Qt::Key_Z ? WPARAM(key->key()) : 0;
    }
}

class MessageQueue : public QObject {
public:
    // Inside a wait or a peek: only then is input held.
    int m_active = 0;
    std::deque<Held> m_held;
    // A wait reports held messages only once they are new (a held key would otherwise end every wait).
    unsigned m_arrived = 0;
    unsigned m_reported = 0;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_active == 0)
            return false;
        UINT message = 0;
        WPARAM wParam = 0;
        switch (event->type()) {
        case QEvent::KeyPress:
            message = WM_KEYDOWN;
            wParam = VirtualKey(static_cast<QKeyEvent*>(event));
            break;
        case QEvent::KeyRelease:
            message = WM_KEYUP;
            wParam = VirtualKey(static_cast<QKeyEvent*>(event));
            break;
        case QEvent::MouseButtonPress:
            message = static_cast<QMouseEvent*>(event)->button() == Qt::RightButton ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
            break;
        case QEvent::MouseButtonRelease:
            message = static_cast<QMouseEvent*>(event)->button() == Qt::RightButton ? WM_RBUTTONUP : WM_LBUTTONUP;
            break;
        case QEvent::MouseButtonDblClick:
            message = WM_LBUTTONDBLCLK;
            break;
        case QEvent::Wheel:
            message = WM_MOUSEWHEEL;
            break;
        case QEvent::Close:
            // Only a window's close request; a child's close is the toolkit's own business.
            if (!watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow())
                return false;
            event->ignore();
            message = WM_CLOSE;
            break;
        case QEvent::ShortcutOverride:
        case QEvent::MouseMove:
        case QEvent::HoverMove:
        case QEvent::ContextMenu:
            return true;  // nothing a waiting window should act on
        default:
            return false;
        }
        Held held;
        held.msg.message = message;
        held.msg.wParam = wParam;
        held.receiver = watched;
        held.event.reset(event->clone());
        m_held.push_back(std::move(held));
        ++m_arrived;
        return true;
    }

    static bool Serves()
    {
        return qApp && QThread::currentThread() == qApp->thread();
    }

    static bool InMask(UINT message, DWORD mask)
    {
        switch (message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
            return mask & QS_KEY;
        case WM_CLOSE:
            return mask & QS_POSTMESSAGE;
        default:
            return mask & QS_MOUSEBUTTON;
        }
    }

    void Deliver()
    {
        m_active++;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        m_active--;
    }

    // What was held and not taken goes to its window once the wait is over.
    void Release()
    {
        for (Held& h : m_held)
            if (h.receiver)
                QCoreApplication::postEvent(h.receiver, h.event.release());
        m_held.clear();
    }
};

MessageQueue& Queue()
{
    static MessageQueue* queue = [] {
        auto* q = new MessageQueue;
        qApp->installEventFilter(q);
        return q;
    }();
    return *queue;
}

DWORD Wait(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask, DWORD)
{
    if (!MessageQueue::Serves())
        return WaitForMultipleObjects(nCount, pHandles, FALSE, dwMilliseconds);
    MessageQueue& queue = Queue();
    if (queue.m_arrived != queue.m_reported) {
        queue.m_reported = queue.m_arrived;
        for (const Held& h : queue.m_held)
            if (MessageQueue::InMask(h.msg.message, dwWakeMask))
                return WAIT_OBJECT_0 + nCount;
    }
    const bool pumped = dwWakeMask & (QS_PAINT | QS_TIMER);
    DWORD r = WaitForMultipleObjects(nCount, pHandles, FALSE, pumped ? std::min(dwMilliseconds, kSliceMs) : dwMilliseconds);
    if (r == WAIT_TIMEOUT && pumped)
        r = dwMilliseconds <= kSliceMs ? WAIT_TIMEOUT : WAIT_OBJECT_0 + nCount;
    if (r < WAIT_OBJECT_0 + nCount || r == WAIT_FAILED)
        queue.Release();
    return r;
}

BOOL Peek(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    if (!lpMsg || !MessageQueue::Serves())
        return FALSE;
    MessageQueue& queue = Queue();
    const bool all = wMsgFilterMin == 0 && wMsgFilterMax == 0;
    const auto inRange = [&](UINT m) { return all || (m >= wMsgFilterMin && m <= wMsgFilterMax); };
    if (inRange(WM_PAINT) || inRange(WM_TIMER))
        queue.Deliver();
    for (auto it = queue.m_held.begin(); it != queue.m_held.end(); ++it) {
        if (!inRange(it->msg.message) || (hWnd && it->msg.hwnd != hWnd))
            continue;
        *lpMsg = it->msg;
        if (wRemoveMsg & PM_REMOVE)
            queue.m_held.erase(it);
        return TRUE;
    }
    return FALSE;
}

const VnMessageQueue s_provider{Wait, Peek};
[[maybe_unused]] const bool s_registered = (VnSetMessageQueue(&s_provider), true);

}  // namespace
