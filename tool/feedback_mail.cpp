/*
 * Builds the feedback mail's text from the form and sends it through one SMTP session: open, log
 * in, send, close. The outcome sets an insecure connection apart from other failures so that the
 * dialog can warn differently.
 */
#include "tool/feedback_mail.h"

namespace echora {

// Each field becomes a label line, its value and a blank line, all with CRLF breaks; the comment
// ends with a single CRLF.
std::wstring BuildFeedbackBody(const FeedbackForm& f) {
    return L"User Name:\r\n" + f.userName + L"\r\n\r\n" + L"User E-mail:\r\n" + f.email + L"\r\n\r\n" +
           L"Game Name:\r\n" + f.gameName + L"\r\n\r\n" + L"Game Path:\r\n" + f.gamePath + L"\r\n\r\n" +
           L"Comments and Suggestions:\r\n" + f.comment + L"\r\n";
}

SendOutcome SendFeedback(const SmtpSettings& settings, const FeedbackForm& form, CSMTPConnection::Failure* failure) {
    // The failure is preset to kConnect, so incomplete settings report a connect failure without
    // any connection being made.
    if (failure) *failure = CSMTPConnection::kConnect;
    if (!settings.Complete()) return SendOutcome::kFailed;
    CSMTPConnection smtp;
    // Logging in is tried only when the session opened, because && stops at the first false.
    bool ok = smtp.OpenSession(settings.server, settings.port) && smtp.AuthLogin(settings.account, settings.password);
    if (ok) {
        CSMTPMessage message;
        message.from_ = CSMTPAddress(L"3D Echora", settings.sender);
        message.to_.push_back(CSMTPAddress(L"3D Echora", settings.recipient));
        message.subject_ = L"3D Echora comments from User";
        message.body_ = StuffDots(BuildFeedbackBody(form));
        ok = smtp.SendMail(message);
    }
    // The last failure is captured before the session is closed, and CloseSession runs even when
    // opening failed.
    CSMTPConnection::Failure f = smtp.LastFailure();
    smtp.CloseSession();
    if (failure) *failure = ok ? CSMTPConnection::kNone : f;
    if (ok) return SendOutcome::kSent;
    // Only kInsecure gets its own outcome; every other failure maps to kFailed.
    return f == CSMTPConnection::kInsecure ? SendOutcome::kInsecure : SendOutcome::kFailed;
}

}  // namespace echora
