// One plain-text e-mail sent over SMTP with the stored e-mail settings: the
// server and port, the encryption (none; STARTTLS after the greeting, which
// must succeed; or TLS from the first byte), the login and the sender and
// recipient addresses. With TLS, the server's certificate chain and host name
// are verified and nothing older than TLS 1.2 is accepted. The password is
// handed to the SMTP library only; nothing here logs anything.
#pragma once

#include <string>

#include "core/SharedTypes.h"

enum class TSmtpOutcome {
  Sent,
  NotConnected,          // the server could not be reached
  AuthenticationFailed,  // the server refused the login
  SendFailed,            // connected, but the server refused or dropped the message
  Failed                 // anything else: TLS, a bad address or setting, a local error
};

struct TSmtpResult {
  TSmtpOutcome Outcome = TSmtpOutcome::Sent;
  std::string ErrorKind;     // such as "CURLE_LOGIN_DENIED"
  std::string ErrorMessage;  // may be empty
};

// Logs in when the login or the password is not blank after trimming, with
// both as stored. recipientAddress is an address list: addresses separated by
// commas, each either bare or as "Name <address>". Line breaks of the body
// are sent as CR LF.
TSmtpResult SendSmtpMail(const TEmailSettingsItem& settings, const std::string& subject, const std::string& body);

// The file of certificate authorities that verifies servers instead of the
// system's trust store; empty restores the system's. Tests use their own CA.
void SetSmtpCAFile(const std::string& caFile);
