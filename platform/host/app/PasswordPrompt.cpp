/*
 * Gets a password from one of three sources and returns it as SecretBytes, where false means that
 * none was given. Ask words the question for a drawing and passes it to AskSecret, which takes the
 * oldest queued answer first. With an empty queue it shows a modal dialog, or, when
 * vnui::IsUnattended() holds, reads the terminal if UseTerminal has turned that on and otherwise
 * returns false. The queue, the counter and the terminal switch are file-level state without a
 * lock, shared by all callers.
 */
#include "PasswordPrompt.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <csignal>
#include <cstdio>
#include <deque>
#include <string>

#include <termios.h>
#include <unistd.h>

#include <vnuser.h>

namespace vnapp {

namespace {

std::deque<std::optional<std::u16string>> s_answers;
int s_asked = 0;
bool s_terminal = false;

// The terminal's settings while echo is off, put back if a signal ends the program meanwhile.
struct termios s_savedTerminal;
// Becomes 1 only after s_savedTerminal has been filled, so RestoreTerminal cannot apply settings
// that were never read.
volatile sig_atomic_t s_echoOff = 0;

void RestoreTerminal(int signal)
{
    if (s_echoOff)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &s_savedTerminal);
    // With the default action back in place, raising the signal again ends the process by that
    // signal, so its parent sees the real cause and not a normal exit.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// As ssh and gpg ask: the question on the terminal, the answer typed without echo, up to Enter.
// Ctrl-D on an empty line cancels.
bool AskOnTerminal(const std::string& question, vndrawing::SecretBytes& password)
{
    if (!isatty(STDIN_FILENO)) {
        std::fprintf(stderr,
                     "vnhost: %s\nvnhost: standard input is not a terminal, so the password cannot be typed here; "
                     "give it first on a line of its own: answer password <password> (answer password null "
                     "cancels)\n",
                     question.c_str());
        return false;
    }
    std::fprintf(stdout, "%s ", question.c_str());
    std::fflush(stdout);
    if (tcgetattr(STDIN_FILENO, &s_savedTerminal) != 0)
        return false;
    struct termios quiet = s_savedTerminal;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // With ECHO off, ECHONL still shows the newline of Enter, so later output starts on its own
    // line. End of input echoes nothing, which is why the cancel path prints a newline itself.
    quiet.c_lflag |= ECHONL;
    auto previousInt = std::signal(SIGINT, RestoreTerminal);
    auto previousTerm = std::signal(SIGTERM, RestoreTerminal);
    auto previousHup = std::signal(SIGHUP, RestoreTerminal);
    s_echoOff = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::string typed;
    bool ended = false;
    for (;;) {
        char c = 0;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            // End of input or a read error cancels only when nothing was typed; after some
            // characters, those count as the answer.
            ended = typed.empty();
            break;
        }
        if (c == '\n')
            break;
        typed.push_back(c);
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &s_savedTerminal);
    s_echoOff = 0;
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    std::signal(SIGHUP, previousHup);
    if (ended) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return false;
    }
    if (!typed.empty() && typed.back() == '\r')
        typed.pop_back();
    password = vndrawing::SecretBytes(typed.data(), typed.size());
    vndrawing::SecretBytes::Wipe(typed);
    return true;
}

void WipeQString(QString& s)
{
    if (!s.isEmpty() && !s.isDetached())
        s.detach();
    // size() counts UTF-16 units but Wipe takes bytes: 8 units are 16 bytes.
    vndrawing::SecretBytes::Wipe(s.data(), static_cast<size_t>(s.size()) * sizeof(QChar));
    s.clear();
}

bool ShowDialog(const std::string& title, const std::string& question, vndrawing::SecretBytes& password)
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(QString::fromStdString(title));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QString::fromStdString(question), &dialog));
    auto* edit = new QLineEdit(&dialog);
    edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    bool ok = dialog.exec() == QDialog::Accepted;
    QString typed = edit->text();
    edit->clear();
    if (ok)
        password = vndrawing::SecretBytes(reinterpret_cast<const char16_t*>(typed.utf16()));
    WipeQString(typed);
    return ok;
}

}  // namespace

void PasswordPrompt::QueueAnswer(std::optional<std::u16string> password)
{
    s_answers.emplace_back();
    // nullopt leaves the new element empty, which AskSecret reports as Cancel; an empty string is
    // still an answer, namely an empty password.
    if (password) {
        s_answers.back().emplace(*password);
        vndrawing::SecretBytes::Wipe(*password);
    }
}

bool PasswordPrompt::Ask(const std::string& fileName, int attempt, vndrawing::SecretBytes& password)
{
    return AskSecret(
        "Drawing password",
        std::string(attempt > 1 ? "The password was not correct. " : "") + "Enter the password of " + fileName + ":",
        password);
}

bool PasswordPrompt::AskSecret(const std::string& title, const std::string& question, vndrawing::SecretBytes& password)
{
    ++s_asked;
    if (!s_answers.empty()) {
        std::optional<std::u16string>& answer = s_answers.front();
        // answer refers into the queue, so its state is noted and its text wiped before pop_front
        // destroys the element. On Cancel, password stays untouched.
        bool given = answer.has_value();
        if (given) {
            password = vndrawing::SecretBytes(answer->c_str());
            vndrawing::SecretBytes::Wipe(*answer);
        }
        s_answers.pop_front();
        return given;
    }
    if (vnui::IsUnattended())
        return s_terminal && AskOnTerminal(title + ": " + question, password);
    return ShowDialog(title, question, password);
}

int PasswordPrompt::TimesAsked()
{
    return s_asked;
}

void PasswordPrompt::UseTerminal(bool on)
{
    s_terminal = on;
}

}  // namespace vnapp
