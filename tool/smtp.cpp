/*
 * Implements the blocking SMTP client. Settings come from the [SMTP] section of an ini file,
 * CSMTPMessage turns its fields into header text, and CSMTPConnection drives the session over one
 * IPv4 TCP socket. Calls go in the order OpenSession, AuthLogin, SendMail, CloseSession. Each
 * command is a SendText followed by ReadReply, which keeps bytes received past one reply in
 * pending_ for the next. Receive and SendText switch to the TLS channel once its handshake is
 * done, and AuthLogin and SendMail refuse to run before that. Fail latches the first failure
 * reason in failure_, so later errors in the same attempt do not overwrite it.
 */
#include "tool/smtp.h"

#include <ws2tcpip.h>

#include <cwchar>
#include <ctime>

namespace echora {

namespace {

// Zeroes the bytes with SecureZeroMemory, which the compiler does not remove as a dead store, and
// then empties the string; used for the password and its encoded forms.
void Wipe(std::string& s) {
    SecureZeroMemory(s.data(), s.size());
    s.clear();
}
void Wipe(std::wstring& s) {
    SecureZeroMemory(s.data(), s.size() * sizeof(wchar_t));
    s.clear();
}

// Reads one key of section SMTP into a 1024-character buffer. A missing key yields the empty
// default, and a longer value comes back cut to what fits. The returned count excludes the
// terminator, so resize leaves exactly the text.
std::wstring ReadSetting(const std::wstring& ini, const wchar_t* key) {
    std::wstring buf(1024, L'\0');
    DWORD n = GetPrivateProfileStringW(L"SMTP", key, L"", buf.data(), static_cast<DWORD>(buf.size()), ini.c_str());
    buf.resize(n);
    return buf;
}

// A line break inside a setting would smuggle commands into the session.
bool SingleLine(const std::wstring& s) { return s.find_first_of(L"\r\n") == std::wstring::npos; }

}  // namespace

// The password is zeroed when the settings object is destroyed, so its characters do not stay
// behind in freed memory.
SmtpSettings::~SmtpSettings() { Wipe(password); }

// All five text settings must be non-empty and free of CR and LF, and the port must lie in
// 1..65535; the 0 that LoadSmtpSettings leaves for a bad port fails here.
bool SmtpSettings::Complete() const {
    for (const std::wstring* s : {&server, &sender, &recipient, &account, &password})
        if (s->empty() || !SingleLine(*s)) return false;
    return port > 0 && port < 65536;
}

SmtpSettings LoadSmtpSettings(const std::wstring& iniPath) {
    SmtpSettings s;
    s.server = ReadSetting(iniPath, L"Server");
    std::wstring port = ReadSetting(iniPath, L"Port");
    s.port = 0;
    // Only 1 to 5 decimal digits are parsed: "25" gives 25, while "+25", "25a" or "123456" leave
    // 0. "99999" parses but is rejected later by Complete.
    if (!port.empty() && port.size() <= 5 && port.find_first_not_of(L"0123456789") == std::wstring::npos)
        s.port = static_cast<unsigned>(std::wcstoul(port.c_str(), nullptr, 10));
    s.sender = ReadSetting(iniPath, L"Sender");
    s.recipient = ReadSetting(iniPath, L"Recipient");
    s.account = ReadSetting(iniPath, L"Account");
    s.password = ReadSetting(iniPath, L"Password");
    return s;
}

std::wstring CSMTPAddress::MailboxText() const {
    if (friendlyName_.empty()) return address_;
    return friendlyName_ + L" <" + address_ + L">";
}

// The Windows bias counts minutes west of UTC, so its sign is flipped. Bias -60 gives offset 60
// and "+0100", bias 300 gives "-0500", and bias -330 gives "+0530". The %100 keeps the hours to
// two digits, so the text fits the 8-wchar buffer (sign, four digits, terminator).
std::wstring ZoneOffsetText(long bias) {
    long offset = -bias;
    wchar_t sign = offset < 0 ? L'-' : L'+';
    if (offset < 0) offset = -offset;
    wchar_t buf[8];
    swprintf(buf, 8, L"%c%02ld%02ld", sign, (offset / 60) % 100, offset % 60);
    return buf;
}

std::wstring CSMTPMessage::BuildHeader(const SYSTEMTIME& now, long bias) const {
    static const wchar_t* days[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    static const wchar_t* months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                      L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    // wMonth runs 1..12, so (wMonth + 11) % 12 maps 1 to Jan and 12 to Dec. The % 7 and % 12 keep
    // any field inside the name tables. The result has the shape "Day, dd Mon yyyy hh:mm:ss
    // +hhmm".
    wchar_t date[128];
    // English names whatever the user's locale, as mail dates want them.
    swprintf(date, 128, L"%ls, %02u %ls %04u %02u:%02u:%02u %ls", days[now.wDayOfWeek % 7], now.wDay,
             months[(now.wMonth + 11) % 12], now.wYear, now.wHour, now.wMinute, now.wSecond,
             ZoneOffsetText(bias).c_str());
    auto join = [](const std::vector<CSMTPAddress>& list) {
        std::wstring out;
        for (size_t i = 0; i < list.size(); ++i) out += (i ? L"," : L"") + list[i].MailboxText();
        return out;
    };
    // Only To and Cc are written as headers: Bcc addresses get their RCPT command in SendMail but
    // never appear in the text. The Cc and Reply-To lines appear only when they have content, and
    // mailboxes are joined by a bare comma.
    std::wstring h = L"From: " + from_.MailboxText() + L"\r\nTo: " + join(to_) + L"\r\n";
    if (!cc_.empty()) h += L"Cc: " + join(cc_) + L"\r\n";
    h += L"Subject: " + subject_ + L"\r\nDate: " + date + L"\r\nX-Mailer: " + xMailer_ + L"\r\n";
    if (!replyTo_.address_.empty()) h += L"Reply-To: " + replyTo_.MailboxText() + L"\r\n";
    // The empty line after the last header separates the header from the body, so the body sent
    // next starts right after it.
    h += L"MIME-Version: 1.0\r\nContent-type: text/plain; charset=US-ASCII\r\n\r\n";
    return h;
}

// Takes the local time and the bias in force now. During daylight time DaylightBias is added, so
// Bias -60 with DaylightBias -60 gives -120 and "+0200".
std::wstring CSMTPMessage::BuildHeader() const {
    SYSTEMTIME now;
    GetLocalTime(&now);
    TIME_ZONE_INFORMATION tz;
    DWORD mode = GetTimeZoneInformation(&tz);
    long bias = tz.Bias + (mode == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightBias : 0);
    return BuildHeader(now, bias);
}

// Copies the body and doubles any '.' whose preceding character is a line feed. A body line that
// is just "." therefore becomes "..", which cannot be taken as the end of the DATA section.
std::wstring StuffDots(const std::wstring& body) {
    std::wstring out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        out += body[i];
        if (body[i] == L'.' && i > 0 && body[i - 1] == L'\n') out += L'.';
    }
    return out;
}

// Packs three bytes into a 24-bit value and emits four 6-bit indices. A final group of one byte
// yields two characters and "==", a group of two bytes three characters and "=". The reserve is
// the exact output size: 5 bytes give (5+2)/3*4 = 8 characters. Bytes pass through unsigned char
// so high bytes are not sign-extended.
std::string EncodeBase64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    for (size_t i = 0; i < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? abc[v & 63] : '=';
    }
    return out;
}

// The first call measures and the second converts into a string of exactly that size. Characters
// missing from the ANSI code page become the system default character. Empty input returns early,
// since a zero length makes WideCharToMultiByte fail.
std::string ToAnsi(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

CSMTPConnection::~CSMTPConnection() {
    if (connected_) CloseSession();
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

// A dotted IPv4 text is used as it is. Any other name is resolved and must give an IPv4 address;
// otherwise WSAEINVAL is set and false is returned without connecting.
bool CSMTPConnection::ConnectServer(const std::wstring& host, unsigned port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    std::string name = ToAnsi(host);
    unsigned long ip = inet_addr(name.c_str());
    if (ip == INADDR_NONE) {
        hostent* he = gethostbyname(name.c_str());
        if (!he || he->h_addrtype != AF_INET || !he->h_addr_list[0]) {
            WSASetLastError(WSAEINVAL);
            return false;
        }
        memcpy(&ip, he->h_addr_list[0], sizeof(ip));
    }
    addr.sin_addr.s_addr = ip;
    return connect(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

// Returns the bytes read, 0 when the peer closed, -1 on error, or -2 when WaitReadable returns
// zero. ReadReply treats -2 as a reason to recheck its own silence timer.
int CSMTPConnection::Receive(char* buffer, size_t size, DWORD timeoutMs) {
    if (tls_.Ready()) return tls_.Recv(buffer, size, timeoutMs);
    int w = WaitReadable(socket_, timeoutMs);
    if (w <= 0) return w == 0 ? -2 : -1;
    int n = recv(socket_, buffer, static_cast<int>(size), 0);
    return n < 0 ? -1 : n;
}

// Nothing is written once the peer has hung up. Plain send may accept fewer bytes than offered, so
// it loops until the whole text is out; the TLS path hands the text over in one Send call.
bool CSMTPConnection::SendText(const std::string& text) {
    if (socket_ == INVALID_SOCKET || peerClosed_) return Fail(kClosed);
    if (tls_.Ready()) return tls_.Send(text.data(), text.size()) || Fail(kClosed);
    size_t done = 0;
    while (done < text.size()) {
        int n = send(socket_, text.data() + done, static_cast<int>(text.size() - done), 0);
        if (n <= 0) return Fail(kClosed);
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CSMTPConnection::ReadCommandReply(int expected) {
    std::string text;
    return ReadReply(text, expected);
}

// Bytes left over from the previous call are taken from pending_ first, so two replies that arrive
// in one packet are both read.
bool CSMTPConnection::ReadReply(std::string& text, int expected) {
    text.clear();
    std::string data;
    data.swap(pending_);
    DWORD last = GetTickCount();
    for (;;) {
        // A reply is complete at the first line whose code is followed by a
        // blank (or nothing): "250-" lines announce more to come.
        size_t start = 0;
        for (;;) {
            size_t end = data.find("\r\n", start);
            if (end == std::string::npos) break;
            // A line of four or more characters with '-' at index 3, as in "250-SIZE", continues
            // the reply; any other complete line ends it.
            bool more = end - start >= 4 && data[start + 3] == '-';
            if (!more) {
                // text holds every line of the reply without the final CRLF, and whatever follows
                // it is kept in pending_ for the next call.
                text = data.substr(0, end);
                pending_ = data.substr(end + 2);
                std::string line = data.substr(start, end - start);
                lastReply_ = text;
                lastCode_ = 0;
                // The code comes from the final line only. "250 OK" gives 250, "5x0" stops at the
                // first non-digit and gives 5, and a line shorter than three characters gives 0,
                // which matches no expected code.
                for (size_t i = 0; i < 3 && i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                    lastCode_ = lastCode_ * 10 + (line[i] - '0');
                if (line.size() < 3) lastCode_ = 0;
                if (lastCode_ != expected) {
                    WSASetLastError(WSAEPROTONOSUPPORT);
                    return Fail(kRejected);
                }
                return true;
            }
            start = end + 2;
        }
        // No server has a reason to send this much in one reply.
        if (data.size() > 64 * 1024) return Fail(kRejected);
        // The timeout counts silence since the last bytes arrived, not the length of the whole
        // reply. A server that sends a little every second never times out under the default 2000
        // ms.
        DWORD silent = GetTickCount() - last;
        if (silent >= replyTimeout_) {
            lastReply_ = data;
            WSASetLastError(WSAETIMEDOUT);
            return Fail(kTimeout);
        }
        char buf[4096];
        // The wait is bounded by what is left of the silence budget: after 1500 ms of silence with
        // 2000 ms allowed, Receive waits at most 500 ms.
        int n = Receive(buf, sizeof buf, replyTimeout_ - silent);
        if (n == -2) continue;
        if (n == 0) {
            // The server hung up: nothing more will come, and nothing may be sent.
            peerClosed_ = true;
            lastReply_ = data;
            return Fail(kClosed);
        }
        if (n < 0) {
            peerClosed_ = true;
            return Fail(kClosed);
        }
        data.append(buf, static_cast<size_t>(n));
        last = GetTickCount();
    }
}

bool CSMTPConnection::Command(const std::string& line, int expected) {
    return SendText(line + "\r\n") && ReadCommandReply(expected);
}

// gethostname may fill at most 100 characters, so name[100] stays the terminator. An empty or
// failed name becomes "localhost".
bool CSMTPConnection::Greet() {
    char name[101] = {};
    if (gethostname(name, 100) != 0 || !name[0]) strcpy(name, "localhost");
    extensions_.clear();
    std::string text;
    if (SendText(std::string("EHLO ") + name + "\r\n") && ReadReply(text, 250)) {
        // Each line after the first names one extension: "250-STARTTLS".
        size_t pos = text.find("\r\n");
        while (pos != std::string::npos) {
            size_t next = text.find("\r\n", pos + 2);
            std::string line = text.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            // The first line of the EHLO reply is the greeting, so parsing starts at the second.
            // For "250 SIZE 1000" the keyword is the text from index 4 to the next blank, "SIZE".
            if (line.size() > 4) {
                std::string word = line.substr(4, line.find(' ', 4) == std::string::npos ? std::string::npos
                                                                                            : line.find(' ', 4) - 4);
                for (auto& c : word) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
                extensions_.push_back(word);
            }
            pos = next;
        }
        return true;
    }
    // An old server that does not know EHLO answers 5xx: greet it plainly.
    if (peerClosed_ || failure_ != kRejected || lastCode_ < 500) return false;
    // Reached only when EHLO drew a 5xx reply on a still-open connection. failure_ is reset so
    // that Fail can record the outcome of HELO. After HELO extensions_ stays empty, so unless TLS
    // is already running, OpenSession ends with kInsecure.
    failure_ = kNone;
    return Command(std::string("HELO ") + name, 250);
}

bool CSMTPConnection::StartTls() {
    // Nothing the server sent in the clear may be taken as said inside TLS.
    pending_.clear();
    CTlsChannel::Result r = tls_.Handshake(socket_, host_, replyTimeout_);
    // Every handshake result other than the four named ones is reported as kTls. Those results and
    // kClosed also mark the peer as gone, so CloseSession sends neither QUIT nor a TLS shutdown.
    switch (r) {
    case CTlsChannel::kOk: return true;
    case CTlsChannel::kUntrusted: return Fail(kUntrusted);
    case CTlsChannel::kTimeout: return Fail(kTimeout);
    case CTlsChannel::kClosed: peerClosed_ = true; return Fail(kClosed);
    default: peerClosed_ = true; return Fail(kTls);
    }
}

// Resets failure_ so Fail can latch this attempt's first error, and stores host_, which StartTls
// passes to the handshake.
bool CSMTPConnection::OpenSession(const std::wstring& host, unsigned port) {
    failure_ = kNone;
    host_ = host;
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    bool ok = socket_ != INVALID_SOCKET && (ConnectServer(host, port) || Fail(kConnect));
    if (ok) connected_ = true;
    // On port 465 TLS starts before anything is read, so the 220 greeting arrives encrypted. On
    // other ports the greeting is read in the clear and STARTTLS follows.
    if (ok && port == 465) ok = StartTls();
    ok = ok && ReadCommandReply(220) && Greet();
    // A server that did not list STARTTLS gets no further command. After the upgrade EHLO is sent
    // again, because Greet clears and refills extensions_ and the list received in the clear no
    // longer counts.
    if (ok && !tls_.Ready()) {
        bool offered = false;
        for (const auto& e : extensions_) offered = offered || e == "STARTTLS";
        if (!offered) ok = Fail(kInsecure);
        else ok = Command("STARTTLS", 220) && StartTls() && Greet();
    }
    // A failure with no recorded reason becomes kConnect. The reason is saved around CloseSession
    // and restored, so the caller sees what stopped the session and not whatever QUIT ran into.
    if (!ok) {
        if (failure_ == kNone) failure_ = kConnect;
        Failure keep = failure_;
        CloseSession();
        failure_ = keep;
    }
    return ok;
}

// AUTH LOGIN: the server prompts with 334 for the account and again for the password, each sent as
// one Base64 line, and answers 235 to accept. The ANSI password and its Base64 form are wiped
// whether or not the login succeeds.
bool CSMTPConnection::AuthLogin(const std::wstring& account, const std::wstring& password) {
    // Never a login over a channel that anyone on the way can read.
    if (!connected_ || !tls_.Ready()) return Fail(kInsecure);
    std::string user = EncodeBase64(ToAnsi(account));
    std::string secretAnsi = ToAnsi(password);
    std::string secret = EncodeBase64(secretAnsi);
    Wipe(secretAnsi);
    bool ok = Command("AUTH LOGIN", 334) && Command(user, 334);
    if (ok) {
        // The CRLF is appended to secret itself instead of going through Command, so the buffer
        // that is wiped afterwards is the only copy of the line sent.
        secret += "\r\n";
        ok = SendText(secret) && ReadCommandReply(235);
    }
    Wipe(secret);
    return ok;
}

// The envelope comes first: MAIL FROM, then one RCPT TO for each To, Cc and Bcc address in that
// order, each needing 250, and any refused recipient aborts. After DATA draws 354, the header and
// body are sent, and CRLF.CRLF ends the message, which must draw 250.
bool CSMTPConnection::SendMail(const CSMTPMessage& message) {
    if (!connected_ || !tls_.Ready()) return Fail(kInsecure);
    if (!Command("MAIL FROM:<" + ToAnsi(message.from_.address_) + ">", 250)) return false;
    for (auto kind : {CSMTPMessage::kTo, CSMTPMessage::kCc, CSMTPMessage::kBcc})
        for (size_t i = 0; i < message.RecipientCount(kind); ++i)
            if (!Command("RCPT TO:<" + ToAnsi(message.GetRecipient(i, kind).address_) + ">", 250)) {
                SetLastError(ERROR_BAD_COMMAND);
                return false;
            }
    if (!Command("DATA", 354)) return false;
    if (!SendText(ToAnsi(message.BuildHeader())) || !SendText(ToAnsi(message.body_))) return false;
    if (!SendText("\r\n.\r\n") || !ReadCommandReply(250)) {
        SetLastError(ERROR_BAD_COMMAND);
        return false;
    }
    return true;
}

// QUIT goes out only over a live socket the server has not closed. failure_ is kept so that a QUIT
// error does not replace the reason already recorded. Setting socket_ to INVALID_SOCKET afterwards
// means a second call, or the destructor, closes nothing twice.
bool CSMTPConnection::CloseSession() {
    bool ok = false;
    if (connected_ && !peerClosed_ && socket_ != INVALID_SOCKET) {
        Failure keep = failure_;
        ok = Command("QUIT", 221);
        if (!ok) SetLastError(ERROR_BAD_COMMAND);
        failure_ = keep;
    }
    connected_ = false;
    if (tls_.Ready() && !peerClosed_) tls_.Shutdown();
    tls_.Reset();
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
    return ok;
}

}  // namespace echora
