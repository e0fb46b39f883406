// The feedback mail: its text, built from the feedback dialog's fields, and
// its sending through the SMTP client with the tool's mail settings.
#pragma once
#include <string>

#include "tool/smtp.h"

namespace echora {

// The mail settings live beside the program, apart from the game list.
constexpr const wchar_t* kMailSettingsFile = L"3DEchoraMail.ini";

struct FeedbackForm {
    std::wstring userName;
    std::wstring email;
    std::wstring gameName;
    std::wstring gamePath;
    std::wstring comment;
};

std::wstring BuildFeedbackBody(const FeedbackForm& form);

enum class SendOutcome { kSent, kFailed, kInsecure };

// Connects, logs in, sends and quits; the connection's failure, if any, is
// left in *failure.
SendOutcome SendFeedback(const SmtpSettings& settings, const FeedbackForm& form,
                         CSMTPConnection::Failure* failure = nullptr);

}  // namespace echora
