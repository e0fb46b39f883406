// TLS over a connected socket through the system's Schannel, with the
// server's certificate checked against the trusted roots and the host name.
#pragma once
#include <winsock2.h>
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>

#include <string>
#include <vector>

namespace echora {

class CTlsChannel {
public:
    enum Result { kOk, kFailed, kUntrusted, kTimeout, kClosed };

    CTlsChannel() = default;
    CTlsChannel(const CTlsChannel&) = delete;
    CTlsChannel& operator=(const CTlsChannel&) = delete;
    ~CTlsChannel() { Reset(); }

    // Runs the handshake as a client of `host` and validates the server's
    // certificate chain and name; nothing is sent through the channel unless
    // this returned kOk. Every wait for the server is bounded by timeoutMs.
    Result Handshake(SOCKET s, const std::wstring& host, DWORD timeoutMs);
    bool Ready() const { return ready_; }

    bool Send(const char* data, size_t size);
    // Decrypted bytes: > 0 read, 0 the peer closed, -1 an error, -2 nothing
    // arrived within timeoutMs.
    int Recv(char* buffer, size_t size, DWORD timeoutMs);
    // Sends the closing alert (best effort).
    void Shutdown();
    void Reset();

private:
    int Fill(DWORD timeoutMs);  // raw bytes from the socket into in_, as Recv
    bool SendRaw(const void* data, size_t size);
    bool CertificateTrusted(const std::wstring& host);
    Result Negotiate(const std::wstring& host, DWORD timeoutMs, bool first);

    SOCKET socket_ = INVALID_SOCKET;
    CredHandle cred_{};
    CtxtHandle ctx_{};
    bool haveCred_ = false;
    bool haveCtx_ = false;
    bool ready_ = false;
    std::wstring host_;
    SecPkgContext_StreamSizes sizes_{};
    std::vector<char> in_;    // received, not yet decrypted
    std::string plain_;       // decrypted, not yet handed out
};

// Waits until the socket is readable: 1 readable, 0 timed out, -1 error.
int WaitReadable(SOCKET s, DWORD timeoutMs);

}  // namespace echora
