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
        : m_friendlyName(std::move(friendlyName)), m_address(std::move(address)) {}
    // "name <address>", or the bare address without a name.
    std::wstring MailboxText() const;
    std::wstring m_friendlyName;
    std::wstring m_address;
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

    CSMTPAddress m_from;
    std::wstring m_subject;
    std::wstring m_xMailer = L"CSMTPConnection v1.3";
    CSMTPAddress m_replyTo;
    std::wstring m_body;
    std::vector<CSMTPAddress> m_to, m_cc, m_bcc;

private:
    const std::vector<CSMTPAddress>& List(RecipientKind k) const { return k == kTo ? m_to : k == kCc ? m_cc : m_bcc; }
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

    Failure LastFailure() const { return m_failure; }
    const std::string& LastReply() const { return m_lastReply; }
    int LastCode() const { return m_lastCode; }
    bool Secure() const { return m_tls.Ready(); }
    void SetReplyTimeout(DWORD ms) { m_replyTimeout = ms; }

private:
    bool ConnectServer(const std::wstring& host, unsigned port);
    bool SendText(const std::string& text);
    bool Command(const std::string& line, int expected);
    bool Greet();
    bool StartTls();
    bool Fail(Failure f) {
        if (m_failure == kNone) m_failure = f;
        return false;
    }
    int Receive(char* buffer, size_t size, DWORD timeoutMs);

    SOCKET m_socket = INVALID_SOCKET;
    bool m_connected = false;
    bool m_peerClosed = false;
    std::string m_lastReply;
    DWORD m_replyTimeout = 2000;
    int m_lastCode = 0;
    std::wstring m_host;
    std::vector<std::string> m_extensions;  // EHLO keywords, upper case
    std::string m_pending;                  // received past the last reply
    CTlsChannel m_tls;
    Failure m_failure = kNone;
};

}  // namespace echora
