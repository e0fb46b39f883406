/*
 * This file wraps an already connected socket in TLS through Schannel. Handshake gets outbound
 * credentials that leave certificate checking to the caller, and runs Negotiate to trade handshake
 * tokens with the server. It then checks the server's chain and name itself and reads the record
 * sizes, and only after that sets ready_, which Send and Recv require. in_ holds raw bytes that
 * are received but not yet used, and it carries bytes left over from the handshake into
 * decryption. plain_ holds decrypted bytes that Recv has not yet handed out. Shutdown sends the
 * closing alert, and Reset frees the handles and wipes the buffers so that the object can be used
 * again.
 */
#include "tool/tls_channel.h"

#include <wincrypt.h>

#include <algorithm>

namespace echora {

// The function returns 1 when the socket is readable, 0 on timeout and -1 on error. For example,
// 2500 ms becomes a timeval of 2 s and 500000 µs.
int WaitReadable(SOCKET s, DWORD timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
    int r = select(0, &set, nullptr, nullptr, &tv);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Reset only forgets the socket; closing it is left to whoever owns it. Handshake calls Reset
// first, so a channel can be opened again.
void CTlsChannel::Reset() {
    if (haveCtx_) DeleteSecurityContext(&ctx_);
    if (haveCred_) FreeCredentialsHandle(&cred_);
    haveCtx_ = haveCred_ = ready_ = false;
    socket_ = INVALID_SOCKET;
    // Decrypted mail traffic may hold the login: do not leave it in freed memory.
    SecureZeroMemory(plain_.data(), plain_.size());
    plain_.clear();
    in_.clear();
}

// send may write only part of the data, so the loop goes on from where it stopped. Each call is
// capped at 1 MiB so that the length fits the int argument.
bool CTlsChannel::SendRaw(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        int n = send(socket_, p, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Fill returns the bytes it appended, 0 on an orderly close, -1 on error and -2 on timeout. Bytes
// are appended to in_, so a record that arrives in pieces builds up there.
int CTlsChannel::Fill(DWORD timeoutMs) {
    int w = WaitReadable(socket_, timeoutMs);
    if (w < 0) return -1;
    if (w == 0) return -2;
    char buf[8192];
    int n = recv(socket_, buf, sizeof buf, 0);
    if (n == 0) return 0;
    if (n < 0) return -1;
    in_.insert(in_.end(), buf, buf + n);
    return n;
}

// With first set, the context is created with no input, and its token, the opening handshake
// message, is sent. Without first, as when Recv hands back a post-handshake message, the loop
// starts directly on in_.
CTlsChannel::Result CTlsChannel::Negotiate(const std::wstring& host, DWORD timeoutMs, bool first) {
    const DWORD flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                        ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
    auto* name = const_cast<SEC_WCHAR*>(host.c_str());
    DWORD got = 0;
    bool needInput = !first;
    if (first) {
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        SECURITY_STATUS st = InitializeSecurityContextW(&cred_, nullptr, name, flags, 0, 0, nullptr, 0, &ctx_,
                                                        &outDesc, &got, nullptr);
        // The first step must ask to continue. Any other status, success included, is treated as a
        // failure.
        if (st != SEC_I_CONTINUE_NEEDED) return kFailed;
        // haveCtx_ is set only once the context exists, so Reset deletes only a real handle.
        haveCtx_ = true;
        bool sent = out.cbBuffer == 0 || SendRaw(out.pvBuffer, out.cbBuffer);
        if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
        if (!sent) return kFailed;
        needInput = true;
    }
    for (;;) {
        // The code reads from the socket only when nothing is already buffered, because in_ may
        // still hold bytes left over from an earlier step.
        if (needInput && in_.empty()) {
            int n = Fill(timeoutMs);
            if (n == -2) return kTimeout;
            if (n == 0) return kClosed;
            if (n < 0) return kFailed;
        }
        // The second, empty buffer is where Schannel reports a SECBUFFER_EXTRA count when in_
        // holds more than one handshake message.
        SecBuffer in[2] = {{static_cast<unsigned long>(in_.size()), SECBUFFER_TOKEN, in_.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        SECURITY_STATUS st = InitializeSecurityContextW(&cred_, &ctx_, name, flags, 0, 0, &inDesc, 0, nullptr,
                                                        &outDesc, &got, nullptr);
        // When the message is incomplete, the loop reads more and passes all of in_ again, since
        // no bytes have been consumed.
        if (st == SEC_E_INCOMPLETE_MESSAGE) {
            int n = Fill(timeoutMs);
            if (n == -2) return kTimeout;
            if (n == 0) return kClosed;
            if (n < 0) return kFailed;
            continue;
        }
        // Any output token is sent before the status is judged, so a token built for a failing
        // step still reaches the server.
        if (out.cbBuffer && out.pvBuffer) {
            bool sent = SendRaw(out.pvBuffer, out.cbBuffer);
            FreeContextBuffer(out.pvBuffer);
            if (!sent) return kFailed;
        } else if (out.pvBuffer) {
            FreeContextBuffer(out.pvBuffer);
        }
        // SEC_I_INCOMPLETE_CREDENTIALS means the server asked for a client certificate. None is
        // supplied, so the handshake simply continues without one.
        if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED && st != SEC_I_INCOMPLETE_CREDENTIALS) return kFailed;
        // What the server sent beyond this handshake message stays for the next step.
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0 && in[1].cbBuffer <= in_.size())
            in_.erase(in_.begin(), in_.end() - in[1].cbBuffer);
        else
            in_.clear();
        if (st == SEC_E_OK) return kOk;
        // After SEC_I_CONTINUE_NEEDED the loop waits for the server's reply. After
        // SEC_I_INCOMPLETE_CREDENTIALS it calls again at once on whatever remains.
        needInput = st == SEC_I_CONTINUE_NEEDED;
    }
}

// The chain is built for server authentication and then checked against the SSL policy for this
// host name. A true return from CertVerifyCertificateChainPolicy only means the check ran; trust
// also requires dwError to be 0.
bool CTlsChannel::CertificateTrusted(const std::wstring& host) {
    PCCERT_CONTEXT cert = nullptr;
    if (QueryContextAttributesW(&ctx_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK || !cert) return false;
    bool trusted = false;
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificate's own store holds the intermediate certificates the server sent, so the
    // chain can be built through them.
    if (CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain)) {
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof(ssl);
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof(policy);
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof(status);
        trusted = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
                  status.dwError == 0;
        CertFreeCertificateChain(chain);
    }
    // The chain and the certificate are freed on every path, whatever the outcome.
    CertFreeCertificateContext(cert);
    return trusted;
}

CTlsChannel::Result CTlsChannel::Handshake(SOCKET s, const std::wstring& host, DWORD timeoutMs) {
    Reset();
    socket_ = s;
    host_ = host;
    SCHANNEL_CRED sc{};
    sc.dwVersion = SCHANNEL_CRED_VERSION;
    // The chain is checked below, by us, so that a refusal is certain and
    // does not depend on the provider's own defaults.
    sc.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    if (AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &sc,
                                  nullptr, nullptr, &cred_, &expiry) != SEC_E_OK)
        return kFailed;
    haveCred_ = true;
    // The order of the steps matters: the certificate can be queried only after Negotiate has
    // succeeded, and the sizes come from the finished context.
    Result r = Negotiate(host, timeoutMs, true);
    if (r != kOk) return r;
    // An untrusted server gets its own result, and ready_ stays false so Send and Recv both
    // refuse.
    if (!CertificateTrusted(host)) return kUntrusted;
    if (QueryContextAttributesW(&ctx_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK) return kFailed;
    ready_ = true;
    return kOk;
}

bool CTlsChannel::Send(const char* data, size_t size) {
    if (!ready_) return false;
    // A single record buffer is reused for every chunk. For example, 40000 bytes with a
    // cbMaximumMessage of 16384 go out as chunks of 16384, 16384 and 7232.
    std::vector<char> record(sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer);
    while (size > 0) {
        size_t chunk = std::min<size_t>(size, sizes_.cbMaximumMessage);
        char* body = record.data() + sizes_.cbHeader;
        memcpy(body, data, chunk);
        SecBuffer b[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                          {static_cast<unsigned long>(chunk), SECBUFFER_DATA, body},
                          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, body + chunk},
                          {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
        SECURITY_STATUS st = EncryptMessage(&ctx_, 0, &desc, 0);
        // EncryptMessage works in place and may shorten the trailer, so the length sent is the sum
        // of the buffer sizes as it leaves them.
        bool ok = st == SEC_E_OK && SendRaw(record.data(), b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
        // The plaintext copy in the record buffer is wiped whether or not the send worked.
        SecureZeroMemory(body, chunk);
        if (!ok) return false;
        data += chunk;
        size -= chunk;
    }
    return true;
}

// Recv returns the bytes copied, 0 when the server closes the channel, -1 on error and -2 on
// timeout. Bytes already decrypted are handed out before any new read.
int CTlsChannel::Recv(char* buffer, size_t size, DWORD timeoutMs) {
    if (!ready_) return -1;
    // The timeout covers the whole call, not each read. Unsigned subtraction keeps the elapsed
    // time correct even across a wrap of GetTickCount.
    DWORD start = GetTickCount();
    while (plain_.empty()) {
        if (!in_.empty()) {
            SecBuffer b[4] = {{static_cast<unsigned long>(in_.size()), SECBUFFER_DATA, in_.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
            // DecryptMessage decrypts in place and changes the buffer types to mark the data, the
            // header, the trailer and any extra bytes.
            SECURITY_STATUS st = DecryptMessage(&ctx_, &desc, 0, nullptr);
            if (st == SEC_E_OK || st == SEC_I_RENEGOTIATE || st == SEC_I_CONTEXT_EXPIRED) {
                std::vector<char> extra;
                for (auto& x : b) {
                    if (x.BufferType == SECBUFFER_DATA && x.cbBuffer)
                        plain_.append(static_cast<char*>(x.pvBuffer), x.cbBuffer);
                    if (x.BufferType == SECBUFFER_EXTRA && x.cbBuffer)
                        extra.assign(static_cast<char*>(x.pvBuffer), static_cast<char*>(x.pvBuffer) + x.cbBuffer);
                }
                in_.swap(extra);
                if (st == SEC_I_CONTEXT_EXPIRED && plain_.empty()) return 0;  // the server closed the channel
                if (st == SEC_I_RENEGOTIATE) {
                    // Post-handshake messages (such as TLS 1.3 session
                    // tickets) go back through the handshake function.
                    if (Negotiate(host_, timeoutMs, false) != kOk) return -1;
                }
                continue;
            }
            // Any status other than an incomplete message is an error. An incomplete message falls
            // through to read more.
            if (st != SEC_E_INCOMPLETE_MESSAGE) return -1;
        }
        DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs) return -2;
        int n = Fill(timeoutMs - spent);
        // When Fill returns 0, -1 or -2, that value is passed on as it stands.
        if (n <= 0) return n;
    }
    // At most `size` bytes are copied, and the rest stays in plain_ for the next call. The copied
    // part is wiped before it is erased.
    size_t n = std::min(size, plain_.size());
    memcpy(buffer, plain_.data(), n);
    SecureZeroMemory(plain_.data(), n);
    plain_.erase(0, n);
    return static_cast<int>(n);
}

// Applying SCHANNEL_SHUTDOWN makes the next InitializeSecurityContextW call produce the closing
// alert. The alert is sent if possible, and any failure is ignored.
void CTlsChannel::Shutdown() {
    if (!haveCtx_) return;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer in{sizeof(type), SECBUFFER_TOKEN, &type};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &in};
    if (ApplyControlToken(&ctx_, &inDesc) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    DWORD got = 0;
    const DWORD flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                        ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
    SECURITY_STATUS st = InitializeSecurityContextW(&cred_, &ctx_, const_cast<SEC_WCHAR*>(host_.c_str()), flags, 0,
                                                    0, nullptr, 0, nullptr, &outDesc, &got, nullptr);
    if ((st == SEC_E_OK || st == SEC_I_CONTEXT_EXPIRED) && out.cbBuffer) SendRaw(out.pvBuffer, out.cbBuffer);
    if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
    // The handles are kept until Reset, and only ready_ is cleared, so Send and Recv refuse from
    // here on.
    ready_ = false;
}

}  // namespace echora
