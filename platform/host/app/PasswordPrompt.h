// The host's password dialog: a drawing's password when opening it, a certificate database's password
// or a token's PIN when signing. Unattended, it takes the next queued answer (answer password ...),
// else, at the terminal prompt, it asks there; in a script it is cancelled.
#pragma once

#include <optional>
#include <string>

#include <SecretBytes.h>

namespace vnapp {

class PasswordPrompt {
public:
    // Queues the next answer: a password, or nullopt for Cancel. The queue's copies are wiped when used.
    static void QueueAnswer(std::optional<std::u16string> password);
    // false: cancelled. attempt counts from 1; after the first the dialog says the last one was wrong.
    static bool Ask(const std::string& fileName, int attempt, vndrawing::SecretBytes& password);
    // The same dialog and queue for any other secret: the title and the question as given.
    static bool AskSecret(const std::string& title, const std::string& question, vndrawing::SecretBytes& secret);
    static int TimesAsked();
    // At a terminal prompt without a window (offscreen), the question goes to the terminal: typed
    // without echo, or, when standard input is no terminal, refused with how to answer in a script.
    static void UseTerminal(bool on);
};

}  // namespace vnapp
