#include "tool/smtp.h"

#include <ws2tcpip.h>

#include <cwchar>
#include <ctime>

namespace echora {

namespace {

void Wipe(std::string& s) {
    SecureZeroMemory(s.data(), s.size());
    s.clear();
}
void Wipe(std::wstring& s) {
    SecureZeroMemory(s.data(), s.size() * sizeof(wchar_t));
    s.clear();
}

std::wstring ReadSetting(const std::wstring& ini, const wchar_t* key) {
    std::wstring buf(1024, L'\0');
    DWORD n = GetPrivateProfileStringW(L"SMTP", key, L"", buf.data(), static_cast<DWORD>(buf.size()), ini.c_str());
    buf.resize(n);
    return buf;
}

// A line break inside a setting would smuggle commands into the session.
bool SingleLine(const std::wstring& s) { return s.find_first_of(L"\r\n") == std::wstring::npos; }

}  // namespace

SmtpSettings::~SmtpSettings() { Wipe(password); }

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
    if (!port.empty() && port.size() <= 5 && port.find_first_not_of(L"0123456789") == std::wstring::npos)
        s.port = static_cast<unsigned>(std::wcstoul(port.c_str(), nullptr, 10));
    s.sender = ReadSetting(iniPath, L"Sender");
    s.recipient = ReadSetting(iniPath, L"Recipient");
    s.account = ReadSetting(iniPath, L"Account");
    s.password = ReadSetting(iniPath, L"Password");
    return s;
}

std::wstring CSMTPAddress::MailboxText() const {
    if (m_friendlyName.empty()) return m_address;
    return m_friendlyName + L" <" + m_address + L">";
}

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
    std::wstring h = L"From: " + m_from.MailboxText() + L"\r\nTo: " + join(m_to) + L"\r\n";
    if (!m_cc.empty()) h += L"Cc: " + join(m_cc) + L"\r\n";
    h += L"Subject: " + m_subject + L"\r\nDate: " + date + L"\r\nX-Mailer: " + m_xMailer + L"\r\n";
    if (!m_replyTo.m_address.empty()) h += L"Reply-To: " + m_replyTo.MailboxText() + L"\r\n";
    h += L"MIME-Version: 1.0\r\nContent-type: text/plain; charset=US-ASCII\r\n\r\n";
    return h;
}

std::wstring CSMTPMessage::BuildHeader() const {
    SYSTEMTIME now;
    GetLocalTime(&now);
    TIME_ZONE_INFORMATION tz;
    DWORD mode = GetTimeZoneInformation(&tz);
    long bias = tz.Bias + (mode == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightBias : 0);
    return BuildHeader(now, bias);
}

std::wstring StuffDots(const std::wstring& body) {
    std::wstring out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        out += body[i];
        if (body[i] == L'.' && i > 0 && body[i - 1] == L'\n') out += L'.';
    }
    return out;
}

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

std::string ToAnsi(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

CSMTPConnection::~CSMTPConnection() {
    if (m_connected) CloseSession();
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
}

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
    return connect(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

int CSMTPConnection::Receive(char* buffer, size_t size, DWORD timeoutMs) {
    if (m_tls.Ready()) return m_tls.Recv(buffer, size, timeoutMs);
    int w = WaitReadable(m_socket, timeoutMs);
    if (w <= 0) return w == 0 ? -2 : -1;
    int n = recv(m_socket, buffer, static_cast<int>(size), 0);
    return n < 0 ? -1 : n;
}

bool CSMTPConnection::SendText(const std::string& text) {
    if (m_socket == INVALID_SOCKET || m_peerClosed) return Fail(kClosed);
    if (m_tls.Ready()) return m_tls.Send(text.data(), text.size()) || Fail(kClosed);
    size_t done = 0;
    while (done < text.size()) {
        int n = send(m_socket, text.data() + done, static_cast<int>(text.size() - done), 0);
        if (n <= 0) return Fail(kClosed);
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CSMTPConnection::ReadCommandReply(int expected) {
    std::string text;
    return ReadReply(text, expected);
}

bool CSMTPConnection::ReadReply(std::string& text, int expected) {
    text.clear();
    std::string data;
    data.swap(m_pending);
    DWORD last = GetTickCount();
    for (;;) {
        // A reply is complete at the first line whose code is followed by a
        // blank (or nothing): "250-" lines announce more to come.
        size_t start = 0;
        for (;;) {
            size_t end = data.find("\r\n", start);
            if (end == std::string::npos) break;
            bool more = end - start >= 4 && data[start + 3] == '-';
            if (!more) {
                text = data.substr(0, end);
                m_pending = data.substr(end + 2);
                std::string line = data.substr(start, end - start);
                m_lastReply = text;
                m_lastCode = 0;
                for (size_t i = 0; i < 3 && i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                    m_lastCode = m_lastCode * 10 + (line[i] - '0');
                if (line.size() < 3) m_lastCode = 0;
                if (m_lastCode != expected) {
                    WSASetLastError(WSAEPROTONOSUPPORT);
                    return Fail(kRejected);
                }
                return true;
            }
            start = end + 2;
        }
        // No server has a reason to send this much in one reply.
        if (data.size() > 64 * 1024) return Fail(kRejected);
        DWORD silent = GetTickCount() - last;
        if (silent >= m_replyTimeout) {
            m_lastReply = data;
            WSASetLastError(WSAETIMEDOUT);
            return Fail(kTimeout);
        }
        char buf[4096];
        int n = Receive(buf, sizeof buf, m_replyTimeout - silent);
        if (n == -2) continue;
        if (n == 0) {
            // The server hung up: nothing more will come, and nothing may be sent.
            m_peerClosed = true;
            m_lastReply = data;
            return Fail(kClosed);
        }
        if (n < 0) {
            m_peerClosed = true;
            return Fail(kClosed);
        }
        data.append(buf, static_cast<size_t>(n));
        last = GetTickCount();
    }
}

bool CSMTPConnection::Command(const std::string& line, int expected) {
    return SendText(line + "\r\n") && ReadCommandReply(expected);
}

bool CSMTPConnection::Greet() {
    char name[101] = {};
    if (gethostname(name, 100) != 0 || !name[0]) strcpy(name, "localhost");
    m_extensions.clear();
    std::string text;
    if (SendText(std::string("EHLO ") + name + "\r\n") && ReadReply(text, 250)) {
        // Each line after the first names one extension: "250-STARTTLS".
        size_t pos = text.find("\r\n");
        while (pos != std::string::npos) {
            size_t next = text.find("\r\n", pos + 2);
            std::string line = text.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            if (line.size() > 4) {
                std::string word = line.substr(4, line.find(' ', 4) == std::string::npos ? std::string::npos
                                                                                            : line.find(' ', 4) - 4);
                for (auto& c : word) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
                m_extensions.push_back(word);
            }
            pos = next;
        }
        return true;
    }
    // An old server that does not know EHLO answers 5xx: greet it plainly.
    if (m_peerClosed || m_failure != kRejected || m_lastCode < 500) return false;
    m_failure = kNone;
    return Command(std::string("HELO ") + name, 250);
}

bool CSMTPConnection::StartTls() {
    // Nothing the server sent in the clear may be taken as said inside TLS.
    m_pending.clear();
    CTlsChannel::Result r = m_tls.Handshake(m_socket, m_host, m_replyTimeout);
    switch (r) {
    case CTlsChannel::kOk: return true;
    case CTlsChannel::kUntrusted: return Fail(kUntrusted);
    case CTlsChannel::kTimeout: return Fail(kTimeout);
    case CTlsChannel::kClosed: m_peerClosed = true; return Fail(kClosed);
    default: m_peerClosed = true; return Fail(kTls);
    }
}

bool CSMTPConnection::OpenSession(const std::wstring& host, unsigned port) {
    m_failure = kNone;
    m_host = host;
    m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    bool ok = m_socket != INVALID_SOCKET && (ConnectServer(host, port) || Fail(kConnect));
    if (ok) m_connected = true;
    if (ok && port == 465) ok = StartTls();
    ok = ok && ReadCommandReply(220) && Greet();
    if (ok && !m_tls.Ready()) {
        bool offered = false;
        for (const auto& e : m_extensions) offered = offered || e == "STARTTLS";
        if (!offered) ok = Fail(kInsecure);
        else ok = Command("STARTTLS", 220) && StartTls() && Greet();
    }
    if (!ok) {
        if (m_failure == kNone) m_failure = kConnect;
        Failure keep = m_failure;
        CloseSession();
        m_failure = keep;
    }
    return ok;
}

bool CSMTPConnection::AuthLogin(const std::wstring& account, const std::wstring& password) {
    // Never a login over a channel that anyone on the way can read.
    if (!m_connected || !m_tls.Ready()) return Fail(kInsecure);
    std::string user = EncodeBase64(ToAnsi(account));
    std::string secretAnsi = ToAnsi(password);
    std::string secret = EncodeBase64(secretAnsi);
    Wipe(secretAnsi);
    bool ok = Command("AUTH LOGIN", 334) && Command(user, 334);
    if (ok) {
        secret += "\r\n";
        ok = SendText(secret) && ReadCommandReply(235);
    }
    Wipe(secret);
    return ok;
}

bool CSMTPConnection::SendMail(const CSMTPMessage& message) {
    if (!m_connected || !m_tls.Ready()) return Fail(kInsecure);
    if (!Command("MAIL FROM:<" + ToAnsi(message.m_from.m_address) + ">", 250)) return false;
    for (auto kind : {CSMTPMessage::kTo, CSMTPMessage::kCc, CSMTPMessage::kBcc})
        for (size_t i = 0; i < message.RecipientCount(kind); ++i)
            if (!Command("RCPT TO:<" + ToAnsi(message.GetRecipient(i, kind).m_address) + ">", 250)) {
                SetLastError(ERROR_BAD_COMMAND);
                return false;
            }
    if (!Command("DATA", 354)) return false;
    if (!SendText(ToAnsi(message.BuildHeader())) || !SendText(ToAnsi(message.m_body))) return false;
    if (!SendText("\r\n.\r\n") || !ReadCommandReply(250)) {
        SetLastError(ERROR_BAD_COMMAND);
        return false;
    }
    return true;
}

bool CSMTPConnection::CloseSession() {
    bool ok = false;
    if (m_connected && !m_peerClosed && m_socket != INVALID_SOCKET) {
        Failure keep = m_failure;
        ok = Command("QUIT", 221);
        if (!ok) SetLastError(ERROR_BAD_COMMAND);
        m_failure = keep;
    }
    m_connected = false;
    if (m_tls.Ready() && !m_peerClosed) m_tls.Shutdown();
    m_tls.Reset();
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    m_socket = INVALID_SOCKET;
    return ok;
}

}  // namespace echora
