// A real SMTP server on 127.0.0.1 for tests: tests/support/smtp_test_server.py
// run by Debian's python3 with aiosmtpd, at a free port, with a throw-away
// certificate authority made by the openssl command line.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct TSmtpServerOptions {
  std::string Mode = "plain";  // "plain", "starttls" (STARTTLS offered) or "ssl" (TLS from the first byte)
  // The one login that the server accepts; it refuses every login when empty.
  // Logging in is never required.
  std::string Login;
  std::string Password;
  bool RefuseRecipients = false;  // answers 550 to every RCPT TO
};

// One accepted message.
struct TReceivedMail {
  // "Name: value" lines: MAIL FROM, RCPT TO (one per recipient), AUTH (the
  // login, empty without one), TLS ("yes"/"no"), EHLO, and the decoded
  // headers From, To, Subject, Content-Type, Content-Transfer-Encoding.
  std::vector<std::string> Lines;
  std::string Body;  // after the transfer encoding is undone
  // The value of the first line of that name; "" when there is none.
  std::string Value(const std::string& name) const;
  std::vector<std::string> Values(const std::string& name) const;
};

// A certificate authority and a certificate for the IP address 127.0.0.1
// signed by it, made in folder (ending in "/").
struct TTestCertificates {
  std::string CAFile;
  std::string CertFile;
  std::string KeyFile;
  static TTestCertificates Make(const std::string& folder);
};

class TSmtpTestServer {
 public:
  // Why no server can run here; "" when it can.
  static std::string Unavailable();
  // Starts the server with its files in folder (ending in "/"; created) and
  // waits until it listens. Raises std::runtime_error when it does not start.
  TSmtpTestServer(const std::string& folder, const TSmtpServerOptions& options,
                  const TTestCertificates& certificates = {});
  ~TSmtpTestServer();
  TSmtpTestServer(const TSmtpTestServer&) = delete;
  TSmtpTestServer& operator=(const TSmtpTestServer&) = delete;

  int Port() const { return port; }
  // The messages accepted so far, oldest first.
  std::vector<TReceivedMail> Received() const;

 private:
  void Stop();
  std::string folder;
  pid_t pid = -1;
  int port = 0;
};

// A port on 127.0.0.1 where nothing listens.
int UnusedLocalPort();
