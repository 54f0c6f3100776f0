// One vnhost session: lines from a script or the prompt, run one by one from the event loop so
// that a line that opens a modal dialog lets the following lines act on that dialog.
#pragma once

#include <QObject>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vnwin32/windows.h>

#include "ScriptText.h"

namespace vnapp {

class HostWindow;
class LocalTsa;

struct Line {
    std::string text;
    std::string origin;  // script path, or empty for the prompt
    int number = 0;
};

struct Options {
    std::string script;
    std::string shotDir;
    std::string registryDir;
    std::vector<std::string> modules;
    int timeoutSeconds = 120;
};

class Session : public QObject {
public:
    Session(const Options& options, std::string binDir, std::string tempDir);
    ~Session() override;

    bool Scripted() const { return !m_options.script.empty(); }
    const std::string& BinDir() const { return m_binDir; }
    const std::string& TempDir() const { return m_tempDir; }
    const std::string& ScriptDir() const { return m_scriptDir; }

    // A script is a regular file of at most this size (16 MiB).
    static constexpr size_t kMaxScriptBytes = 16u << 20;

    // Reads the script; false (with a message) when it cannot be read.
    bool LoadScript();
    // A line typed at the prompt or in the window.
    void AddPromptLine(const std::string& text);
    void InputFinished();
    void Start();
    void RequestQuit()
    {
        m_quitRequested = true;
        Schedule(0);
    }

    // Output of print lines and prompt commands: standard output and the window.
    void Out(const std::string& text);
    void Err(const std::string& text);
    void SetWindow(HostWindow* window) { m_window = window; }
    HostWindow* Window() const { return m_window; }

    // Script state that instructions share.
    std::string Expand(const std::string& line) const;
    int NextFileNumber() { return ++m_fileCounter; }
    void NoteDialogShown(HWND dialog, UINT templateId);
    HWND PageByTemplate(UINT templateId) const;
    std::vector<HWND> LivePages() const;
    const std::string& ShotDir() const { return m_options.shotDir; }
    struct LoadState {
        bool attempted = false;
        bool loaded = false;
        uint32_t status = 0;
        std::u16string error;
    } lastLoad;
    std::vector<long> countMark;
    // ${NAME} in a line, besides TMP, BIN and SCRIPTDIR (set by instructions such as tsa start).
    void SetVariable(const std::string& name, const std::string& value) { m_variables[name] = value; }
    // The local time-stamp services this session started, by name; each stops when it goes.
    std::map<std::string, std::unique_ptr<LocalTsa>> tsas;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Schedule(int ms);
    void Step();
    bool Execute(const Line& line);
    void Fail(int code);
    void Unwind();
    void Finish(int code);
    int ModalCount() const;
    std::string Where(const Line& line) const;

    Options m_options;
    std::string m_binDir;
    std::string m_tempDir;
    std::string m_scriptDir;
    std::deque<Line> m_queue;
    bool m_inputDone = false;
    struct Frame {
        int loopLevel;
        int modals;
        Line line;
    };
    std::vector<Frame> m_frames;
    QTimer m_pump;
    QTimer m_watchdog;
    bool m_waiting = false;  // the running line waits for a dialog to open or close
    bool m_failed = false;
    int m_exitCode = 0;
    bool m_quitRequested = false;
    bool m_finished = false;
    int m_unwindAttempts = 0;
    int m_fileCounter = 0;
    HostWindow* m_window = nullptr;
    std::map<UINT, HWND> m_pages;
    std::map<UINT, int> m_shotCounters;
    std::map<std::string, std::string> m_variables;
};

// The instructions of the script language and the prompt's own commands.
bool IsPromptCommand(const std::string& word);
void RunInstruction(Session& session, Args& args, const std::string& word);
void RunPromptCommand(Session& session, Args& args, const std::string& word);
bool IsInstruction(const std::string& word);

}  // namespace vnapp
