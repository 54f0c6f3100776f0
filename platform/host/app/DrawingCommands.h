// The current drawing's content and file: OPEN, SAVE, SAVEAS, PROPERTIES, ADD, CLOSE, and what
// print/expect show of it. Its security record stays with the host (vnhost::DrawingRecord).
#pragma once

#include <optional>
#include <string>

#include "Session.h"

namespace vnapp {

bool IsDrawingCommand(const std::string& word);
// At the prompt the outcome is printed; in a script only message boxes report failures.
void RunDrawingCommand(Session& session, Args& args, const std::string& word, bool atPrompt);
// An empty drawing without a file or a record (NEW, CLOSE); the record's password is wiped.
void ResetDrawing();
// answer password <text>|null
void AnswerPasswordInstruction(Args& args);

// print drawing [file|<property>|entities|entity <n>|count|signature|prompts]
struct DrawingValue {
    std::u16string text;
    bool raw = false;     // compared exactly as written
    bool quoted = false;  // printed quoted
    bool isNull = false;  // printed null
    std::optional<long long> number;
};
DrawingValue DrawingTarget(Args& args);
// print signature [status|signer|issuer|email|fingerprint|reason|time|tsa|comment|revocation|report]: the last
// OPEN's report
DrawingValue SignatureTarget(Args& args);

}  // namespace vnapp
