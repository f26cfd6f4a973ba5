// The SMTP sender against a real server on 127.0.0.1: plain, STARTTLS and TLS
// from the first byte, logins, refusals and texts that must not leave their
// place in the message.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/SmtpMail.h"
#include "tests/support/SmtpTestServer.h"
#include "tests/support/TestInstall.h"

namespace {

// Lines starting with one or two full stops must arrive unchanged, even though a line beginning
// with a full stop has a special meaning in SMTP data.
const std::string kBody =
    "Virtual Machine   : Win10\r\n"
    "\r\n"
    ".a line that starts with a full stop\r\n"
    "..and one with two\r\n"
    "last line\r\n";

class SmtpMailTest : public InstallTest {
 protected:
  void SetUp() override {
    // The function-local static checks only once per process whether the test server can run; a
    // non-empty reason skips every test in the fixture.
    static const std::string unavailable = TSmtpTestServer::Unavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  }
  // Clears the CA file after each test so one test's trust setting does not carry into the next.
  void TearDown() override { SetSmtpCAFile(""); }

  const TTestCertificates& Certificates() {
    // Certificates are made on first use inside the install; an empty CAFile marks them as not
    // made yet.
    if (certificates.CAFile.empty()) certificates = TTestCertificates::Make(install.Root + "certificates/");
    return certificates;
  }

  std::unique_ptr<TSmtpTestServer> Start(const TSmtpServerOptions& options) {
    bool tls = options.Mode != "plain";
    // The counter gives each server its own folder, smtp1/, smtp2/ and so on, and a plain server
    // gets empty certificates.
    return std::make_unique<TSmtpTestServer>(install.Root + "smtp" + std::to_string(++servers) + "/", options,
                                             tls ? Certificates() : TTestCertificates{});
  }

  static TEmailSettingsItem Settings(int port, TSmtpEncryption encryption) {
    TEmailSettingsItem s;
    s.senderName = "Backup Host";
    s.senderAddress = "backup@example.test";
    // The second recipient has a quoted display name holding a comma, which must not split it into
    // a third address.
    s.recipientAddress = "admin@example.test, \"Ops, Night\" <ops@example.test>";
    s.smtpServer = "127.0.0.1";
    s.smtpServerPort = port;
    s.smtpServerEncryption = encryption;
    return s;
  }

  // A server that requires the login mailer with this password.
  static TSmtpServerOptions Accepting(const std::string& mode) {
    TSmtpServerOptions options;
    options.Mode = mode;
    options.Login = "mailer";
    options.Password = "s3cret pw";
    return options;
  }

 private:
  TTestCertificates certificates;
  int servers = 0;
};

TEST_F(SmtpMailTest, EveryEncryptionDeliversTheMessageWithTheLogin) {
  struct Case {
    const char* mode;
    TSmtpEncryption encryption;
    const char* tls;
  } cases[] = {
      {"plain", smtpNoEncryption, "no"},
      {"starttls", smtpTLS, "yes"},
      {"ssl", smtpSSL, "yes"},
  };
  // plain sends in clear text, starttls upgrades the session for smtpTLS, and ssl speaks TLS from
  // the first byte for smtpSSL; the server records in TLS whether the session was encrypted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto server = Start(Accepting(c.mode));
    // Every case trusts the test authority, so only a wrong setting could make the connection
    // fail.
    SetSmtpCAFile(Certificates().CAFile);
    TEmailSettingsItem settings = Settings(server->Port(), c.encryption);
    settings.smtpLoginID = "mailer";
    settings.smtpPassword = "s3cret pw";

    TSmtpResult result = SendSmtpMail(settings, "Backup OK Win10 Finished.", kBody);
    EXPECT_EQ(result.Outcome, TSmtpOutcome::Sent) << result.ErrorKind << "/" << result.ErrorMessage;

    auto mails = server->Received();
    ASSERT_EQ(mails.size(), 1u);
    const TReceivedMail& mail = mails[0];
    EXPECT_EQ(mail.Value("TLS"), c.tls);
    EXPECT_EQ(mail.Value("AUTH"), "mailer");
    EXPECT_EQ(mail.Value("MAIL FROM"), "backup@example.test");
    EXPECT_EQ(mail.Values("RCPT TO"), (std::vector<std::string>{"admin@example.test", "ops@example.test"}));
    EXPECT_EQ(mail.Value("From"), "Backup Host <backup@example.test>");
    EXPECT_EQ(mail.Value("To"), "admin@example.test, ops@example.test");
    EXPECT_EQ(mail.Value("Subject"), "Backup OK Win10 Finished.");
    EXPECT_EQ(mail.Body, kBody);
  }
}

TEST_F(SmtpMailTest, ALoginOfBlanksWithoutPasswordDoesNotLogIn) {
  auto server = Start(Accepting("plain"));
  TEmailSettingsItem settings = Settings(server->Port(), smtpNoEncryption);
  // A login of blanks only, with no password, counts as no login, so the server records no AUTH.
  settings.smtpLoginID = "   ";

  EXPECT_EQ(SendSmtpMail(settings, "Subject", kBody).Outcome, TSmtpOutcome::Sent);
  auto mails = server->Received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Value("AUTH"), "");
}

TEST_F(SmtpMailTest, RefusalsAndUnsafeConnectionsSendNothing) {
  struct Case {
    const char* name;
    TSmtpServerOptions server;  // Mode "" runs no server
    TSmtpEncryption encryption;
    // Runs on the settings after the CA file is set, so a case can also clear the CA again.
    std::function<void(TEmailSettingsItem&)> change;
    TSmtpOutcome outcome;
    // Expected ErrorKind: the name of a libcurl error code, or of the exception class for input
    // rejected before sending.
    const char* kind;
  };
  TSmtpServerOptions refusing = Accepting("plain");
  refusing.RefuseRecipients = true;
  TSmtpServerOptions noServer;
  noServer.Mode = "";
  auto none = [](TEmailSettingsItem&) {};
  const Case cases[] = {
      {"wrong password", Accepting("plain"), smtpNoEncryption,
       [](TEmailSettingsItem& s) { s.smtpLoginID = "mailer", s.smtpPassword = "wrong"; },
       TSmtpOutcome::AuthenticationFailed, "CURLE_LOGIN_DENIED"},
      {"recipient refused", refusing, smtpNoEncryption, none, TSmtpOutcome::SendFailed, "CURLE_SEND_ERROR"},
      {"nothing listens", noServer, smtpNoEncryption, none, TSmtpOutcome::NotConnected, "CURLE_COULDNT_CONNECT"},
      // STARTTLS is required once chosen: the login must not go out in clear text.
      {"STARTTLS not offered", Accepting("plain"), smtpTLS,
       [](TEmailSettingsItem& s) { s.smtpLoginID = "mailer", s.smtpPassword = "s3cret pw"; },
       TSmtpOutcome::Failed, "CURLE_USE_SSL_FAILED"},
      {"certificate of an unknown authority", Accepting("starttls"), smtpTLS,
       [](TEmailSettingsItem&) { SetSmtpCAFile(""); }, TSmtpOutcome::Failed, "CURLE_PEER_FAILED_VERIFICATION"},
      {"host name not in the certificate", Accepting("ssl"), smtpSSL,
       [](TEmailSettingsItem& s) { s.smtpServer = "localhost"; }, TSmtpOutcome::Failed,
       "CURLE_PEER_FAILED_VERIFICATION"},
      {"line break in the sender address", Accepting("plain"), smtpNoEncryption,
       [](TEmailSettingsItem& s) { s.senderAddress = "backup@example.test>\r\nRCPT TO:<evil@example.test"; },
       TSmtpOutcome::Failed, "EArgumentException"},
      {"blank in a recipient address", Accepting("plain"), smtpNoEncryption,
       [](TEmailSettingsItem& s) { s.recipientAddress = "admin@example.test, evil @example.test"; },
       TSmtpOutcome::Failed, "EArgumentException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TSmtpTestServer> server;
    if (!c.server.Mode.empty()) server = Start(c.server);
    SetSmtpCAFile(Certificates().CAFile);
    // With no server, UnusedLocalPort gives a port nothing listens on, which must end as
    // NotConnected.
    TEmailSettingsItem settings = Settings(server ? server->Port() : UnusedLocalPort(), c.encryption);
    c.change(settings);

    TSmtpResult result = SendSmtpMail(settings, "Subject", kBody);
    EXPECT_EQ(result.Outcome, c.outcome);
    EXPECT_EQ(result.ErrorKind, c.kind) << result.ErrorMessage;
    // Every failure carries a message, and a running server must have received no mail at all.
    EXPECT_NE(result.ErrorMessage, "");
    if (server) {
      EXPECT_TRUE(server->Received().empty());
    }
  }
}

TEST_F(SmtpMailTest, StoredTextsStayInTheirHeaderAndArriveUnchanged) {
  auto server = Start(Accepting("plain"));
  TEmailSettingsItem settings = Settings(server->Port(), smtpNoEncryption);
  // A non-ASCII name with double quotes, which the From header must wrap in quotes and escape with
  // backslashes.
  settings.senderName = "Sicherung \"Büro\"";
  // A 1200-character line and a line holding only a full stop, the SMTP end-of-data mark, must
  // both reach the server untouched.
  std::string body = "Virtual Machine   : Büro-PC\r\n" + std::string(1200, 'x') + "\r\n.\r\nend\r\n";

  // The CR LF in the subject is removed, so the Bcc text stays inside the Subject and adds no
  // recipient: RCPT TO still lists two.
  TSmtpResult result = SendSmtpMail(settings, "Sicherung für Büro-PC\r\nBcc: evil@example.test", body);
  ASSERT_EQ(result.Outcome, TSmtpOutcome::Sent) << result.ErrorKind << "/" << result.ErrorMessage;

  auto mails = server->Received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Value("Subject"), "Sicherung für Büro-PCBcc: evil@example.test");
  EXPECT_EQ(mails[0].Values("RCPT TO").size(), 2u);
  EXPECT_EQ(mails[0].Value("From"), "\"Sicherung \\\"Büro\\\"\" <backup@example.test>");
  EXPECT_EQ(mails[0].Body, body);
}

}  // namespace
