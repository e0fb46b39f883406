// Drives the feedback mail for the scripted-server test (smtp_exchange_test.py):
//   smtp_probe install-root <certificate.der>   trust a test root in this Wine prefix
//   smtp_probe send <settings.ini>              send the fixed feedback below
// and prints what happened, one "key=value" per line.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tool/feedback_mail.h"

namespace {

// Exit codes tell the Python test where it stopped: 2 if the file will not open, 3 if the store
// will not open, 4 if the add fails, 0 once the certificate is in.
int InstallRoot(const wchar_t* path) {
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 2;
    std::vector<BYTE> der(GetFileSize(f, nullptr));
    DWORD got = 0;
    ReadFile(f, der.data(), static_cast<DWORD>(der.size()), &got, nullptr);
    CloseHandle(f);
    // The local machine's Root store holds the roots Windows checks TLS chains against, so the
    // scripted server's certificate can be trusted here.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) return 3;
    // Only the bytes actually read are handed over, and replacing an existing copy lets the
    // install run again without failing.
    BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), got,
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    std::printf("installed=%d\n", ok ? 1 : 0);
    return ok ? 0 : 4;
}

int Send(const wchar_t* ini) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    echora::SmtpSettings settings = echora::LoadSmtpSettings(ini);
    echora::FeedbackForm form;
    form.userName = L"Ada Player";
    form.email = L"ada@example.org";
    form.gameName = L"Thief Gold";
    form.gamePath = L"C:\\Games\\Thief";
    // Lines opening with one or two dots test SMTP's dot-stuffing, since a bare dot line ends the
    // message body.
    form.comment = L"Reverb works.\r\n.hidden line\r\n..two dots\r\nend";
    echora::CSMTPConnection::Failure failure = echora::CSMTPConnection::kNone;
    echora::SendOutcome outcome = echora::SendFeedback(settings, form, &failure);
    // Indexed by the outcome's integer value, so this order must follow SendOutcome's enumerators.
    const char* names[] = {"sent", "failed", "insecure"};
    std::printf("outcome=%s\nfailure=%d\n", names[static_cast<int>(outcome)], static_cast<int>(failure));
    WSACleanup();
    // Always 0: the result is read from the printed lines, not from the exit code.
    return 0;
}

}  // namespace

// Any other arguments give the usage text and exit code 1, apart from InstallRoot's codes.
int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"install-root") return InstallRoot(argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"send") return Send(argv[2]);
    std::fprintf(stderr, "usage: smtp_probe install-root <der> | send <ini>\n");
    return 1;
}
