/*
 * Supplies secrets either from a queue of prepared answers or from a modal Qt dialog. Ask only
 * words the question; AskSecret decides the source, queue first. The queue and the counter are
 * shared by the whole process.
 */
#include "PasswordPrompt.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <deque>

#include <vnuser.h>

namespace vnapp {

namespace {

std::deque<std::optional<std::u16string>> s_answers;
int s_asked = 0;

void WipeQString(QString& s)
{
    if (!s.isEmpty() && !s.isDetached())
        s.detach();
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
    // On Cancel the caller's password is left untouched.
    if (ok)
        password = vndrawing::SecretBytes(reinterpret_cast<const char16_t*>(typed.utf16()));
    WipeQString(typed);
    return ok;
}

}  // namespace

void PasswordPrompt::QueueAnswer(std::optional<std::u16string> password)
{
    // The slot is added empty and filled in place, so no temporary optional holds the password.
    // With nullopt it stays empty, which AskSecret reports as cancelled.
    s_answers.emplace_back();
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
    // Counts every request, including those answered from the queue or refused because the host is
    // unattended.
    ++s_asked;
    if (!s_answers.empty()) {
        // This is a reference into the queue, so the wipe and the copy of has_value must come
        // before pop_front destroys the element.
        std::optional<std::u16string>& answer = s_answers.front();
        bool given = answer.has_value();
        if (given) {
            password = vndrawing::SecretBytes(answer->c_str());
            vndrawing::SecretBytes::Wipe(*answer);
        }
        s_answers.pop_front();
        return given;
    }
    // With nobody to answer, opening the modal dialog would block the run.
    if (vnui::IsUnattended())
        return false;
    return ShowDialog(title, question, password);
}

int PasswordPrompt::TimesAsked()
{
    return s_asked;
}

}  // namespace vnapp
