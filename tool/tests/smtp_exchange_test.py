#!/usr/bin/env python3
"""The feedback mail against a scripted SMTP server on 127.0.0.1.

Usage: smtp_exchange_test.py <smtp_probe.exe> <work folder>

Makes a test root and a server certificate for "localhost" with openssl,
trusts the root in the Wine prefix (smtp_probe install-root), then runs the
probe against one scripted server per case and checks what crossed the wire.
Run with the environment of scripts/wine-env.sh.
"""
import base64
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import unittest

PROBE = WORK = None
WINE = os.environ.get("MRV_WINE64", "/usr/lib/wine/wine64")
ACCOUNT, PASSWORD = "feedback-account", "s3cret pass\u00e9"  # the password has a Latin-1 letter
SENDER, RECIPIENT = "tool@example.net", "support@example.net"
# Failure numbers the probe prints (CSMTPConnection::Failure).
NONE, CONNECT, INSECURE, UNTRUSTED, TIMEOUT, CLOSED, REJECTED, TLS = range(8)


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def make_certificates(work):
    os.makedirs(work, exist_ok=True)
    p = lambda n: os.path.join(work, n)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Echora Test Root",
            "-keyout", p("root.key"), "-out", p("root.pem"),
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("x509", "-in", p("root.pem"), "-outform", "der", "-out", p("root.der"))
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", p("server.key"),
            "-out", p("server.csr"))
    with open(p("server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", p("server.csr"), "-CA", p("root.pem"), "-CAkey", p("root.key"),
            "-CAcreateserial", "-days", "2", "-extfile", p("server.ext"), "-out", p("server.pem"))
    # A server certificate no trusted root vouches for.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost", "-keyout", p("rogue.key"), "-out", p("rogue.pem"))


def server_context(work, rogue=False):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    name = "rogue" if rogue else "server"
    ctx.load_cert_chain(os.path.join(work, name + ".pem"), os.path.join(work, name + ".key"))
    return ctx


class Server(threading.Thread):
    """One SMTP session, scripted by the keyword arguments:
    greeting         first reply
    ehlo             EHLO reply lines (None: refuse EHLO with 502)
    starttls         offer STARTTLS
    implicit         TLS from the start
    rogue            use the untrusted certificate
    replies          {command word: reply} overriding the normal answer
    split            send every reply in small pieces with pauses
    silent_after     command word after which nothing is answered any more
    close_after      command word after which the connection is closed
    """

    def __init__(self, port=0, greeting="220 scripted ESMTP", ehlo=("250-localhost", "250 AUTH LOGIN"),
                 starttls=True, implicit=False, rogue=False, replies=None, split=False, silent_after=None,
                 close_after=None, listen=True):
        super().__init__(daemon=True)
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # Port 465 is fixed (it means TLS from the start); another run on
        # this machine may hold it for a moment.
        for attempt in range(100):
            try:
                self.sock.bind(("127.0.0.1", port))
                break
            except OSError:
                if port == 0 or attempt == 99:
                    raise
                time.sleep(0.1)
        if listen:
            self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.greeting, self.ehlo, self.starttls, self.implicit = greeting, ehlo, starttls, implicit
        self.rogue, self.replies, self.split = rogue, replies or {}, split
        self.silent_after, self.close_after = silent_after, close_after
        self.lines = []        # every line the client sent, decoded
        self.tls_lines = []    # which of them came inside TLS
        self.data = b""        # the message between DATA and the final dot
        self.error = None

    def send(self, conn, text):
        raw = (text + "\r\n").encode("latin-1")
        if self.split:
            for i in range(0, len(raw), 7):
                conn.sendall(raw[i:i + 7])
                time.sleep(0.01)
        else:
            conn.sendall(raw)

    def run(self):
        try:
            self.sock.settimeout(30)
            conn, _ = self.sock.accept()
            conn.settimeout(30)
            secure = False
            if self.implicit:
                conn = server_context(WORK, self.rogue).wrap_socket(conn, server_side=True)
                secure = True
            self.send(conn, self.greeting)
            if not self.greeting.startswith("220"):
                conn.recv(1024)
                conn.close()
                return
            buf = b""
            in_data = False
            silent = False
            while True:
                while b"\r\n" not in buf:
                    chunk = conn.recv(65536)
                    if not chunk:
                        conn.close()
                        return
                    buf += chunk
                line, buf = buf.split(b"\r\n", 1)
                if in_data:
                    if line == b".":
                        in_data = False
                        word = "."
                    else:
                        self.data += line + b"\r\n"
                        continue
                else:
                    text = line.decode("latin-1")
                    self.lines.append(text)
                    self.tls_lines.append(secure)
                    word = text.split(" ")[0].upper() if text else ""
                    if len(self.lines) >= 2 and self.lines[-2] == "AUTH LOGIN":
                        word = "USER"
                    elif len(self.lines) >= 3 and self.lines[-3] == "AUTH LOGIN":
                        word = "PASS"
                if silent:
                    continue
                if word == self.close_after:
                    conn.close()
                    return
                if word == self.silent_after:
                    silent = True
                    continue
                if word in self.replies:
                    self.send(conn, self.replies[word])
                    if word == "QUIT":
                        conn.close()
                        return
                    continue
                if word == "EHLO":
                    if self.ehlo is None:
                        self.send(conn, "502 5.5.1 EHLO not known")
                    else:
                        lines = list(self.ehlo)
                        if self.starttls and not secure:
                            lines.insert(1, "250-STARTTLS")
                        for l in lines:
                            self.send(conn, l)
                elif word == "HELO":
                    self.send(conn, "250 localhost")
                elif word == "STARTTLS":
                    self.send(conn, "220 2.0.0 go ahead")
                    conn = server_context(WORK, self.rogue).wrap_socket(conn, server_side=True)
                    secure = True
                    buf = b""
                elif word == "AUTH":
                    self.send(conn, "334 VXNlcm5hbWU6")
                elif word == "USER":
                    self.send(conn, "334 UGFzc3dvcmQ6")
                elif word == "PASS":
                    self.send(conn, "235 2.7.0 accepted")
                elif word in ("MAIL", "RCPT"):
                    self.send(conn, "250 2.1.0 ok")
                elif word == "DATA":
                    self.send(conn, "354 go on")
                    in_data = True
                elif word == ".":
                    self.send(conn, "250 2.0.0 queued")
                elif word == "QUIT":
                    self.send(conn, "221 2.0.0 bye")
                    conn.close()
                    return
                else:
                    self.send(conn, "500 what")
        except (OSError, ssl.SSLError) as e:
            self.error = e
        finally:
            self.sock.close()


def settings_file(name, port):
    path = os.path.join(WORK, name + ".ini")
    with open(path, "w", encoding="latin-1", newline="\r\n") as f:
        f.write(f"[SMTP]\nServer=localhost\nPort={port}\nSender={SENDER}\nRecipient={RECIPIENT}\n"
                f"Account={ACCOUNT}\nPassword={PASSWORD}\n")
    return path


def probe(*args):
    out = subprocess.run([WINE, PROBE, *args], capture_output=True, timeout=120, text=True)
    result = dict(line.split("=", 1) for line in out.stdout.split() if "=" in line)
    return result


def run_case(name, **server_args):
    server = Server(**server_args)
    server.start()
    result = probe("send", settings_file(name, server.port))
    server.join(20)
    return result, server


def words(server):
    return [l.split(" ")[0].upper() if i not in auth_positions(server) or l == "QUIT" else "<b64>"
            for i, l in enumerate(server.lines)]


def auth_positions(server):
    out = set()
    for i, l in enumerate(server.lines):
        if l == "AUTH LOGIN":
            out |= {i + 1, i + 2}
    return out


class SmtpExchange(unittest.TestCase):
    def test_full_transcript_over_starttls(self):
        result, server = run_case("full")
        self.assertEqual(result, {"outcome": "sent", "failure": str(NONE)})
        self.assertEqual(words(server), ["EHLO", "STARTTLS", "EHLO", "AUTH", "<b64>", "<b64>", "MAIL", "RCPT",
                                         "DATA", "QUIT"])
        # Everything from the second EHLO on went inside TLS.
        self.assertEqual(server.tls_lines, [False, False] + [True] * 8)
        i = server.lines.index("AUTH LOGIN")
        user, password = server.lines[i + 1], server.lines[i + 2]
        self.assertEqual(base64.b64decode(user, validate=True).decode("latin-1"), ACCOUNT)
        self.assertEqual(base64.b64decode(password, validate=True).decode("latin-1"), PASSWORD)
        self.assertEqual(server.lines[6], f"MAIL FROM:<{SENDER}>")
        self.assertEqual(server.lines[7], f"RCPT TO:<{RECIPIENT}>")
        head, _, body = server.data.decode("latin-1").partition("\r\n\r\n")
        header = head.split("\r\n")
        self.assertEqual(header[0], f"From: 3D Echora <{SENDER}>")
        self.assertEqual(header[1], f"To: 3D Echora <{RECIPIENT}>")
        self.assertEqual(header[2], "Subject: 3D Echora comments from User")
        self.assertRegex(header[3], r"^Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|"
                                    r"Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d [+-]\d{4}$")
        self.assertEqual(header[4:], ["X-Mailer: CSMTPConnection v1.3", "MIME-Version: 1.0",
                                      "Content-type: text/plain; charset=US-ASCII"])
        # Dot-stuffed on the wire: each line that starts with a dot gets one more.
        self.assertEqual(body, "User Name:\r\nAda Player\r\n\r\nUser E-mail:\r\nada@example.org\r\n\r\n"
                               "Game Name:\r\nThief Gold\r\n\r\nGame Path:\r\nC:\\Games\\Thief\r\n\r\n"
                               "Comments and Suggestions:\r\nReverb works.\r\n..hidden line\r\n...two dots\r\n"
                               "end\r\n\r\n")

    def test_implicit_tls_on_port_465(self):
        result, server = run_case("implicit", port=465, implicit=True, starttls=False)
        self.assertEqual(result["outcome"], "sent")
        self.assertEqual(words(server), ["EHLO", "AUTH", "<b64>", "<b64>", "MAIL", "RCPT", "DATA", "QUIT"])
        self.assertTrue(all(server.tls_lines))

    def test_error_reply_at_each_step(self):
        cases = [
            # (command whose reply fails, reply, commands the server must have seen)
            ("STARTTLS", "454 4.7.0 TLS not available", ["EHLO", "STARTTLS", "QUIT"]),
            ("AUTH", "504 5.5.4 unrecognized", ["EHLO", "STARTTLS", "EHLO", "AUTH", "QUIT"]),
            ("USER", "535 5.7.8 bad", ["EHLO", "STARTTLS", "EHLO", "AUTH", "<b64>", "QUIT"]),
            ("PASS", "535 5.7.8 bad", ["EHLO", "STARTTLS", "EHLO", "AUTH", "<b64>", "<b64>", "QUIT"]),
            ("MAIL", "550 5.1.0 no", ["EHLO", "STARTTLS", "EHLO", "AUTH", "<b64>", "<b64>", "MAIL", "QUIT"]),
            ("RCPT", "550 5.1.1 unknown", ["EHLO", "STARTTLS", "EHLO", "AUTH", "<b64>", "<b64>", "MAIL", "RCPT",
                                            "QUIT"]),
            ("DATA", "554 5.3.0 no", ["EHLO", "STARTTLS", "EHLO", "AUTH", "<b64>", "<b64>", "MAIL", "RCPT", "DATA",
                                      "QUIT"]),
            (".", "552 5.3.4 too big", ["EHLO", "STARTTLS", "EHLO", "AUTH", "<b64>", "<b64>", "MAIL", "RCPT",
                                        "DATA", "QUIT"]),
        ]
        for word, reply, seen in cases:
            with self.subTest(step=word):
                result, server = run_case("err_" + word.strip("."), replies={word: reply})
                self.assertEqual(result, {"outcome": "failed", "failure": str(REJECTED)})
                self.assertEqual(words(server), seen)

    def test_greeting_refused(self):
        result, server = run_case("greet554", greeting="554 5.3.2 go away")
        self.assertEqual(result, {"outcome": "failed", "failure": str(REJECTED)})
        self.assertEqual(server.lines, [])

    def test_split_and_long_replies(self):
        long_lines = ["250-localhost"] + [f"250-X-LONG-{i} " + "x" * 300 for i in range(20)] + ["250 AUTH LOGIN"]
        result, server = run_case("split", split=True, ehlo=long_lines,
                                  replies={"AUTH": "334-a multi-line\r\n334 VXNlcm5hbWU6"})
        self.assertEqual(result["outcome"], "sent")
        self.assertEqual(words(server)[-4:], ["MAIL", "RCPT", "DATA", "QUIT"])

    def test_silence_ends_in_a_timeout(self):
        result, server = run_case("silent", silent_after="EHLO")
        self.assertEqual(result, {"outcome": "failed", "failure": str(TIMEOUT)})
        self.assertNotIn("AUTH LOGIN", server.lines)

    def test_early_close_ends_the_exchange(self):
        result, server = run_case("close", close_after="MAIL")
        self.assertEqual(result, {"outcome": "failed", "failure": str(CLOSED)})
        self.assertEqual(words(server)[-1], "MAIL")   # no QUIT into a closed connection

    def test_connection_refused(self):
        # A bound socket that never listens: nothing accepts there.
        s = Server(listen=False)
        result = probe("send", settings_file("refused", s.port))
        s.sock.close()
        self.assertEqual(result, {"outcome": "failed", "failure": str(CONNECT)})

    def test_server_without_tls_gets_no_credentials(self):
        for name, ehlo in (("notls", ("250-localhost", "250 AUTH LOGIN")), ("helo", None)):
            with self.subTest(server=name):
                result, server = run_case(name, starttls=False, ehlo=ehlo)
                self.assertEqual(result, {"outcome": "insecure", "failure": str(INSECURE)})
                want = ["EHLO", "QUIT"] if ehlo else ["EHLO", "HELO", "QUIT"]
                self.assertEqual(words(server), want)
                joined = "\n".join(server.lines)
                self.assertNotIn(base64.b64encode(PASSWORD.encode("latin-1")).decode(), joined)

    def test_untrusted_certificate_is_refused(self):
        for name, args in (("rogue_starttls", {}), ("rogue_implicit", {"port": 465, "implicit": True,
                                                                        "starttls": False})):
            with self.subTest(server=name):
                result, server = run_case(name, rogue=True, **args)
                self.assertEqual(result, {"outcome": "failed", "failure": str(UNTRUSTED)})
                self.assertNotIn("AUTH LOGIN", server.lines)

    def test_missing_settings_send_nothing(self):
        path = os.path.join(WORK, "incomplete.ini")
        with open(path, "w", newline="\r\n") as f:
            f.write("[SMTP]\nServer=localhost\nPort=25\nSender=a@b\nRecipient=c@d\nAccount=x\n")
        self.assertEqual(probe("send", path), {"outcome": "failed", "failure": str(CONNECT)})


if __name__ == "__main__":
    PROBE, WORK = sys.argv[1], os.path.abspath(sys.argv[2])
    make_certificates(WORK)
    installed = probe("install-root", os.path.join(WORK, "root.der"))
    if installed.get("installed") != "1":
        sys.exit("could not trust the test root in the Wine prefix")
    unittest.main(argv=sys.argv[:1], verbosity=2)
