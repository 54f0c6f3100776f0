// The security record's fields by the names scripts give them (record set, print record).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <SecurityParams.h>

namespace vnapp {

struct NumberField {
    const char* name;
    uint32_t SecurityParams::*member;
};
struct TextField {
    const char* name;
    WCHAR* SecurityParams::*member;
};

inline constexpr NumberField kNumberFields[] = {{"size", &SecurityParams::size},
                                                {"flags", &SecurityParams::flags},
                                                {"providertype", &SecurityParams::providerType},
                                                {"algorithmid", &SecurityParams::algorithmId},
                                                {"keylength", &SecurityParams::keyLength}};
inline constexpr TextField kTextFields[] = {{"password", &SecurityParams::password},
                                            {"providername", &SecurityParams::providerName},
                                            {"certsubject", &SecurityParams::certSubject},
                                            {"certissuer", &SecurityParams::certIssuer},
                                            {"certserialnumber", &SecurityParams::certSerialNumber},
                                            {"comment", &SecurityParams::comment},
                                            {"timeserver", &SecurityParams::timeServer}};

// "5 (ENCRYPT_DATA|SIGN_DATA)": the number, then its flags' names.
std::string FlagsText(uint32_t flags);
// A number, or flags' names (with or without SECOPT_, any case) and numbers joined by '|'; nullopt
// with the first part that is neither in unknown.
std::optional<long long> ParseFlags(const std::string& text, std::string* unknown = nullptr);

}  // namespace vnapp
