// The pieces of the mail that need no server: base64, dot-stuffing, the
// header and its date.
#include <gtest/gtest.h>

#include "tool/smtp.h"

namespace echora {
namespace {

// The rows cover each padding case of the encoder. An input whose length leaves one byte over a
// multiple of three ends in "==", two bytes over ends in "=", and an exact multiple ends with no
// padding.
TEST(Base64, Rfc4648VectorsOnOneLine) {
    const char* rows[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                             {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto& r : rows) EXPECT_EQ(EncodeBase64(r[0]), r[1]) << r[0];
    // Long input stays on one line: an AUTH argument must not break.
    std::string longText(200, 'x');
    std::string encoded = EncodeBase64(longText);
    // 200 bytes are 66 full groups of three plus 2 bytes, so they make 67 groups of four
    // characters, or 268 in all. Any CR LF added to wrap the line would change this count.
    EXPECT_EQ(encoded.size(), 268u);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    // The length 3 is passed so that the string keeps the trailing NUL byte, which construction
    // from a C string would stop at. Bytes with the high bit set must encode as unsigned values.
    EXPECT_EQ(EncodeBase64(std::string("\xff\xfe\x00", 3)), "//4A");
}

// The bias counts minutes, and its sign is the reverse of the offset shown. For example -330
// becomes +0530 and 480 becomes -0800. Likewise -765 splits into 12 hours and 45 minutes, giving
// +1245.
TEST(Mail, ZoneOffsets) {
    struct Row {
        long bias;
        const wchar_t* text;
    } rows[] = {{-330, L"+0530"}, {480, L"-0800"}, {0, L"+0000"}, {-60, L"+0100"}, {210, L"-0330"}, {-765, L"+1245"}};
    for (auto& r : rows) EXPECT_EQ(ZoneOffsetText(r.bias), r.text) << r.bias;
}

TEST(Mail, DotStuffing) {
    // Every dot that begins a line, meaning one that follows CR LF, gets one more dot in front,
    // including the lone final dot. A dot in the middle of a line, as in "d.e", is left alone.
    EXPECT_EQ(StuffDots(L"a\r\n.b\r\n..c\r\nd.e\r\n."), L"a\r\n..b\r\n...c\r\nd.e\r\n..");
    EXPECT_EQ(StuffDots(L".start"), L".start");  // the body never starts a line of its own
}

TEST(Mail, HeaderWithAndWithoutCcAndReplyTo) {
    CSMTPMessage m;
    m.from_ = CSMTPAddress(L"3D Echora", L"tool@example.net");
    m.to_ = {CSMTPAddress(L"3D Echora", L"support@example.net"), CSMTPAddress(L"", L"bare@example.net")};
    m.subject_ = L"3D Echora comments from User";
    SYSTEMTIME t{};
    t.wYear = 2008;
    t.wMonth = 2;
    t.wDayOfWeek = 5;
    t.wDay = 1;
    t.wHour = 9;
    t.wMinute = 5;
    t.wSecond = 7;
    // The header is laid out in a fixed order: From, To, Subject, Date, X-Mailer, then the MIME
    // lines and a blank line. An empty display name gives the bare address, and recipients are
    // joined by a comma with no space. wDayOfWeek 5 gives "Fri", and the day and time fields are
    // padded to two digits.
    EXPECT_EQ(m.BuildHeader(t, -330),
              L"From: 3D Echora <tool@example.net>\r\n"
              L"To: 3D Echora <support@example.net>,bare@example.net\r\n"
              L"Subject: 3D Echora comments from User\r\n"
              L"Date: Fri, 01 Feb 2008 09:05:07 +0530\r\n"
              L"X-Mailer: CSMTPConnection v1.3\r\n"
              L"MIME-Version: 1.0\r\nContent-type: text/plain; charset=US-ASCII\r\n\r\n");
    // Cc goes in right after To, and Reply-To goes in after X-Mailer. Both appear only once they
    // are set.
    m.cc_ = {CSMTPAddress(L"Copy", L"cc@example.net")};
    m.replyTo_ = CSMTPAddress(L"", L"reply@example.net");
    std::wstring h = m.BuildHeader(t, 480);
    EXPECT_NE(h.find(L"bare@example.net\r\nCc: Copy <cc@example.net>\r\nSubject:"), std::wstring::npos);
    EXPECT_NE(h.find(L"09:05:07 -0800\r\nX-Mailer: CSMTPConnection v1.3\r\nReply-To: reply@example.net\r\nMIME"),
              std::wstring::npos);
}

// Complete asks for a nonzero port and a nonempty password. It also refuses a recipient that
// carries CR LF and angle brackets, which would otherwise put a second RCPT command into the SMTP
// exchange.
TEST(Mail, SettingsNeedEveryValue) {
    SmtpSettings s;
    s.server = L"mail.example.net";
    s.port = 465;
    s.sender = L"a@example.net";
    s.recipient = L"b@example.net";
    s.account = L"acct";
    s.password = L"pw";
    EXPECT_TRUE(s.Complete());
    SmtpSettings noPort = s;
    noPort.port = 0;
    EXPECT_FALSE(noPort.Complete());
    SmtpSettings noPassword = s;
    noPassword.password.clear();
    EXPECT_FALSE(noPassword.Complete());
    SmtpSettings injected = s;
    injected.recipient = L"b@example.net>\r\nRCPT TO:<c@example.net";
    EXPECT_FALSE(injected.Complete());
}

}  // namespace
}  // namespace echora
