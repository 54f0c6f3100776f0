/*
 * Runs script or prompt lines one at a time from the Qt event loop. LoadScript or AddPromptLine
 * fills m_queue, and each shot of m_pump calls Step, which takes the front line, pushes a frame
 * and hands the line to Execute. A line that opens a modal dialog stays on m_frames while the
 * dialog's nested event loop calls Step again, so later lines can act on that dialog. After a
 * failure, a timeout or a quit request, Step calls Unwind until m_frames is empty; Finish then
 * ends the application.
 */
#include "Session.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <afxwin.h>
#include <vnhost/HostControl.h>
#include <vnuser.h>

#include <RegularFile.h>

#include "HostWindow.h"
#include "LocalTsa.h"

namespace vnapp {

namespace {

int LoopLevel()
{
    return static_cast<int>(QThread::currentThread()->loopLevel());
}

// Read by the last-resort watchdog thread, which may outlive the session object.
std::atomic<bool> s_done{false};

}  // namespace

Session::Session(const Options& options, std::string binDir, std::string tempDir)
    : m_options(options), m_binDir(std::move(binDir)), m_tempDir(std::move(tempDir))
{
    // Starting a single-shot timer that is already running restarts it, so several Schedule calls
    // in a row lead to one Step.
    m_pump.setSingleShot(true);
    connect(&m_pump, &QTimer::timeout, this, [this] { Step(); });
    m_watchdog.setSingleShot(true);
    // Needs a running event loop, which a modal dialog's nested loop also provides. It only marks
    // the failure; the scheduled Step does the unwinding.
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        std::string running = m_frames.empty() ? std::string() : " while running \"" + m_frames.back().line.text + "\"";
        Err(m_options.script + ": timed out after " + std::to_string(m_options.timeoutSeconds) + " s" + running);
        Fail(2);
        Schedule(0);
    });
}

Session::~Session()
{
    s_done = true;
}

bool Session::eventFilter(QObject* watched, QEvent* event)
{
    // A line that waits goes on once a dialog shows, hides or closes; the step runs when the
    // event loop has nothing else to do.
    if (m_waiting && watched->isWidgetType()) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::WindowActivate:
        case QEvent::WindowBlocked:
        case QEvent::WindowUnblocked:
            // Cleared before scheduling, so a burst of window events restarts the pump once and
            // not for each event.
            m_waiting = false;
            Schedule(0);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool Session::LoadScript()
{
    // Read whole, by the rule of every file the host reads: a FIFO, device or folder is refused
    // before the script's timeout would start, and so is a script past the cap.
    std::string bytes, why;
    switch (vndrawing::RegularFile::Read(m_options.script, kMaxScriptBytes, bytes, why)) {
    case vndrawing::RegularFile::Status::Ok:
        break;
    case vndrawing::RegularFile::Status::Missing:
        Err(m_options.script + ": cannot open the script (" + why + ")");
        return false;
    default:
        Err(m_options.script + ": the script is " + why);
        return false;
    }
    std::istringstream in(bytes);
    // "a/b.txt" gives "a", a bare "b.txt" gives ".", and "/b.txt" gives an empty text, so that
    // ${SCRIPTDIR}/x still expands to a valid path in each case.
    auto slash = m_options.script.rfind('/');
    m_scriptDir = slash == std::string::npos ? std::string(".") : m_options.script.substr(0, slash);
    std::string text;
    int number = 0;
    // A "component json" line alone opens a block of JSON lines that a line "end" closes.
    Line* block = nullptr;
    std::string blockText;
    while (std::getline(in, text)) {
        ++number;
        std::string t = Trim(text);
        // Inside a block, blank lines and lines starting with # are not skipped but joined to the
        // JSON text. Nothing is queued until "end", so block keeps pointing at the last queued
        // line.
        if (block) {
            if (EqualsNoCase(t, "end")) {
                block->text += " " + blockText;
                block = nullptr;
                blockText.clear();
            } else {
                blockText += t + " ";
            }
            continue;
        }
        if (t.empty() || t[0] == '#')
            continue;
        m_queue.push_back({t, m_options.script, number});
        // A trial read that only looks for a block's opening line; with JSON on the same line
        // AtEnd is false and no block opens. A ScriptError here, as from a one-word line, is
        // dropped because Execute parses the line again when its turn comes.
        Args a(t);
        try {
            if (EqualsNoCase(a.Word("w"), "component") && EqualsNoCase(a.Word("w"), "json") && a.AtEnd())
                block = &m_queue.back();
        } catch (const ScriptError&) {
        }
    }
    if (block) {
        Err(m_options.script + ":" + std::to_string(block->number) + ": \"component json\" block without \"end\"");
        return false;
    }
    m_inputDone = true;
    return true;
}

void Session::AddPromptLine(const std::string& text)
{
    std::string t = Trim(text);
    if (!t.empty() && t[0] != '#')
        m_queue.push_back({t, std::string(), 0});
    Schedule(0);
}

void Session::InputFinished()
{
    m_inputDone = true;
    Schedule(0);
}

void Session::Start()
{
    QCoreApplication::instance()->installEventFilter(this);
    if (Scripted() && m_options.timeoutSeconds > 0) {
        m_watchdog.start(m_options.timeoutSeconds * 1000);
        // Last resort for a line that never returns to the event loop.
        int seconds = m_options.timeoutSeconds + 20;
        // Works on copies and s_done alone, since the session may be gone while it sleeps. With a
        // timeout of 30 s it polls 500 times, 0.1 s apart, and stops the process after about 50 s.
        // _exit runs no destructors, which could hang while the main thread is stuck.
        std::thread([script = m_options.script, seconds] {
            for (int i = 0; i < seconds * 10; ++i) {
                if (s_done)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::fprintf(stderr, "%s: still running after %d s; stopping\n", script.c_str(), seconds);
            std::fflush(stderr);
            _exit(2);
        }).detach();
    }
    Schedule(0);
}

void Session::Out(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (m_window)
        m_window->Append(text);
}

void Session::Err(const std::string& text)
{
    // Flushing stdout first keeps the two streams in order when both go to the same place.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (m_window)
        m_window->Append(text);
}

std::string Session::Expand(const std::string& line) const
{
    std::string out;
    // Built-in names win over variables of the same name, and inserted values are not expanded
    // again. An unknown name or a missing brace stays as written: with TMP as /tmp/x, "${TMP}/a
    // ${NO}" becomes "/tmp/x/a ${NO}".
    for (size_t i = 0; i < line.size();) {
        if (line.compare(i, 2, "${") == 0) {
            size_t close = line.find('}', i);
            if (close != std::string::npos) {
                std::string name = line.substr(i + 2, close - i - 2);
                auto variable = m_variables.find(name);
                const std::string* value = name == "TMP"                   ? &m_tempDir
                                           : name == "BIN"                 ? &m_binDir
                                           : name == "SCRIPTDIR"           ? &m_scriptDir
                                           : variable != m_variables.end() ? &variable->second
                                                                           : nullptr;
                if (value) {
                    out += *value;
                    i = close + 1;
                    continue;
                }
            }
        }
        out += line[i++];
    }
    return out;
}

void Session::NoteDialogShown(HWND dialog, UINT templateId)
{
    if (m_window && dialog == m_window->GetSafeHwnd())
        return;
    m_pages[templateId] = dialog;
    if (m_options.shotDir.empty())
        return;
    // Numbered per template: the second showing of template 120 is saved as 120-2.png.
    int n = ++m_shotCounters[templateId];
    std::string path = m_options.shotDir + "/" + std::to_string(templateId) + "-" + std::to_string(n) + ".png";
    if (!vnui::SaveScreenshot(dialog, U16(path)))
        Err("cannot write " + path);
}

HWND Session::PageByTemplate(UINT templateId) const
{
    // Entries stay in m_pages after their window closes, so a handle must pass IsWindow before
    // use.
    auto it = m_pages.find(templateId);
    if (it == m_pages.end() || !IsWindow(it->second))
        return nullptr;
    return it->second;
}

std::vector<HWND> Session::LivePages() const
{
    std::vector<HWND> pages;
    for (const auto& [id, h] : m_pages)
        if (IsWindow(h))
            pages.push_back(h);
    return pages;
}

void Session::Schedule(int ms)
{
    if (!m_finished)
        m_pump.start(ms);
}

int Session::ModalCount() const
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isModal())
            ++n;
    return n;
}

std::string Session::Where(const Line& line) const
{
    if (line.origin.empty())
        return std::string();
    return line.origin + ":" + std::to_string(line.number) + ": ";
}

void Session::Step()
{
    if (m_finished)
        return;
    if (m_failed || m_quitRequested) {
        Unwind();
        return;
    }
    if (!m_frames.empty()) {
        // Go on only when the running line waits in a modal dialog that is on show; a line that
        // merely processes events, or a dialog that is closing, is waited for.
        const Frame& top = m_frames.back();
        // Both differences are taken from the state saved when the line began. A line started at
        // loop level 1 with no modal dialog gives 1 and 1 once its dialog shows, and the next line
        // may run; if it merely processes events, it gives 1 and 0, and Step waits.
        int loops = LoopLevel() - top.loopLevel;
        int modals = ModalCount() - top.modals;
        if (loops <= 0 || modals < loops) {
            m_waiting = true;
            return;
        }
    }
    if (m_queue.empty()) {
        if (!m_inputDone)
            return;  // the next line arrives from the prompt
        if (!m_frames.empty()) {
            if (!Scripted()) {
                // End of input at the prompt ends the session as QUIT does.
                RequestQuit();
                return;
            }
            UINT id = vnui::DialogTemplateId(vnui::ActiveModalDialog());
            Err(m_options.script + ": the script ended with dialog " + std::to_string(id) + " still open");
            Fail(1);
            Schedule(0);
            return;
        }
        Finish(m_exitCode);
        return;
    }
    Line line = m_queue.front();
    m_queue.pop_front();
    m_frames.push_back({LoopLevel(), ModalCount(), line});
    // Must come before Execute, which may block in a dialog's nested loop; this shot is what lets
    // the next line run there.
    Schedule(0);
    bool ok = Execute(line);
    m_frames.pop_back();
    m_waiting = false;
    Schedule(0);  // the line that waited for this one may go on
    if (!ok && Scripted())
        Fail(1);
    if (!Scripted() && m_frames.empty() && m_queue.empty() && !m_inputDone && isatty(STDIN_FILENO)) {
        std::fputs("Command: ", stdout);
        std::fflush(stdout);
    }
}

bool Session::Execute(const Line& line)
{
    try {
        Args args(Expand(line.text));
        std::string word = args.Word("instruction");
        // Script lines carry the script's path as origin and reach instructions only. Prompt lines
        // have none, and there prompt commands and registered commands win over instructions of
        // the same name. An unknown command is reported but still counts as success.
        if (!line.origin.empty()) {
            RunInstruction(*this, args, Lower(word));
        } else if (IsPromptCommand(word) || vnhost::CommandExists(U16(word))) {
            RunPromptCommand(*this, args, word);
        } else if (IsInstruction(Lower(word))) {
            RunInstruction(*this, args, Lower(word));
        } else {
            Out("Unknown command \"" + word + "\".");
        }
        return true;
    } catch (const ScriptError& e) {
        Err(Where(line) + e.what());
        return false;
    }
}

void Session::Fail(int code)
{
    // The first failure sets the exit code: a script error (1) followed by a timeout (2) still
    // exits with 1.
    if (!m_failed)
        m_exitCode = code;
    m_failed = true;
}

void Session::Unwind()
{
    if (m_frames.empty()) {
        Finish(m_exitCode);
        return;
    }
    // Close what is open, innermost first, as a user would with Escape.
    ++m_unwindAttempts;
    if (m_unwindAttempts > 600) {
        Err("cannot close the open dialogs; stopping");
        _exit(m_exitCode ? m_exitCode : 1);
    }
    // Shots are about 5 ms apart, so Escape goes out at attempts 1, 21, 41 and so on, roughly
    // every 100 ms, leaving the dialog time to close. From attempt 210 a Qt dialog is also
    // rejected directly, and past 600, after about 3 s, the process stops.
    if (m_unwindAttempts % 20 == 1) {
        if (HWND d = vnui::ActiveModalDialog())
            vnui::UserKey(d, VK_ESCAPE);
    } else if (m_unwindAttempts > 200 && m_unwindAttempts % 20 == 10) {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->reject();
    }
    Schedule(5);
}

void Session::Finish(int code)
{
    // Set first, because Schedule then does nothing and events during the module unloading cannot
    // restart the pump.
    m_finished = true;
    m_waiting = false;
    QCoreApplication::instance()->removeEventFilter(this);
    s_done = true;
    m_pump.stop();
    m_watchdog.stop();
    vnhost::UnloadAllModules();
    QCoreApplication::exit(code);
}

}  // namespace vnapp
