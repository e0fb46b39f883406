// A small blocking SMTP client for the feedback mail.
//
// The login never crosses the network in the clear: port 465 speaks SMTP
// inside TLS from the start; any other port must offer STARTTLS, which is
// then used; a server that offers neither gets no credentials and the
// session fails with kInsecure. TLS goes through the system's Schannel and
// the server's certificate must chain to a trusted root and name the host.
// Every wait for the server ends after the reply timeout of silence.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "tool/tls_channel.h"

namespace echora {

// Where the mail goes and how the tool logs in. No value is built in: all
// six come from the tool's mail settings file.
struct SmtpSettings {
    std::wstring server;
    unsigned port = 0;
    std::wstring sender;
    std::wstring recipient;
    std::wstring account;
    std::wstring password;
    bool Complete() const;
    ~SmtpSettings();
};

// Reads section [SMTP] of `iniPath` (keys Server, Port, Sender, Recipient,
// Account, Password). The file is only read, never written.
SmtpSettings LoadSmtpSettings(const std::wstring& iniPath);

class CSMTPAddress {
public:
    CSMTPAddress() = default;
    CSMTPAddress(std::wstring friendlyName, std::wstring address)
        : friendlyName_(std::move(friendlyName)), address_(std::move(address)) {}
    // "name <address>", or the bare address without a name.
    std::wstring MailboxText() const;
    std::wstring friendlyName_;
    std::wstring address_;
};

class CSMTPMessage {
public:
    enum RecipientKind { kTo = 0, kCc = 1, kBcc = 2 };
    virtual ~CSMTPMessage() = default;
    // The header lines and the blank line that ends them. `now` and
    // `biasMinutes` (minutes west of UTC, daylight included) give the date.
    virtual std::wstring BuildHeader(const SYSTEMTIME& now, long biasMinutes) const;
    std::wstring BuildHeader() const;

    size_t RecipientCount(RecipientKind kind) const { return List(kind).size(); }
    const CSMTPAddress& GetRecipient(size_t index, RecipientKind kind) const { return List(kind)[index]; }

    CSMTPAddress from_;
    std::wstring subject_;
    std::wstring xMailer_ = L"CSMTPConnection v1.3";
    CSMTPAddress replyTo_;
    std::wstring body_;
    std::vector<CSMTPAddress> to_, cc_, bcc_;

private:
    const std::vector<CSMTPAddress>& List(RecipientKind k) const { return k == kTo ? to_ : k == kCc ? cc_ : bcc_; }
};

// "+hhmm" / "-hhmm" for a bias in minutes west of UTC (Windows' sign).
std::wstring ZoneOffsetText(long biasMinutes);
// Doubles every "." that follows a line feed (SMTP transparency).
std::wstring StuffDots(const std::wstring& body);
// Base64 (RFC 4648, "=" padding) on one line, without line breaks.
std::string EncodeBase64(const std::string& bytes);
// UTF-16 to the ANSI code page, as everything the client sends.
std::string ToAnsi(const std::wstring& text);

class CSMTPConnection {
public:
    enum Failure { kNone, kConnect, kInsecure, kUntrusted, kTimeout, kClosed, kRejected, kTls };

    CSMTPConnection() = default;
    CSMTPConnection(const CSMTPConnection&) = delete;
    CSMTPConnection& operator=(const CSMTPConnection&) = delete;
    virtual ~CSMTPConnection();

    // Connected, greeted, and on a channel that TLS protects.
    bool OpenSession(const std::wstring& host, unsigned port);
    bool AuthLogin(const std::wstring& account, const std::wstring& password);
    bool SendMail(const CSMTPMessage& message);
    // QUIT (when the server is still there) and close; true on 221.
    bool CloseSession();

    virtual bool ReadCommandReply(int expected);
    // Reads one whole reply (all lines of a multi-line one) into `text`;
    // true when its code equals `expected`.
    virtual bool ReadReply(std::string& text, int expected);

    Failure LastFailure() const { return failure_; }
    const std::string& LastReply() const { return lastReply_; }
    int LastCode() const { return lastCode_; }
    bool Secure() const { return tls_.Ready(); }
    void SetReplyTimeout(DWORD ms) { replyTimeout_ = ms; }

private:
    bool ConnectServer(const std::wstring& host, unsigned port);
    bool SendText(const std::string& text);
    bool Command(const std::string& line, int expected);
    bool Greet();
    bool StartTls();
    bool Fail(Failure f) {
        if (failure_ == kNone) failure_ = f;
        return false;
    }
    int Receive(char* buffer, size_t size, DWORD timeoutMs);

    SOCKET socket_ = INVALID_SOCKET;
    bool connected_ = false;
    bool peerClosed_ = false;
    std::string lastReply_;
    DWORD replyTimeout_ = 2000;
    int lastCode_ = 0;
    std::wstring host_;
    std::vector<std::string> extensions_;  // EHLO keywords, upper case
    std::string pending_;                  // received past the last reply
    CTlsChannel tls_;
    Failure failure_ = kNone;
};

}  // namespace echora
