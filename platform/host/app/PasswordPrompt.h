// The host's password dialog for opening an encrypted drawing. Unattended, it takes the next queued
// answer (answer password ...), else it is cancelled.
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
    static int TimesAsked();
};

}  // namespace vnapp
