/*
 * Sends one plain-text mail through libcurl's SMTP client. SendSmtpMail checks the sender and
 * parses the recipient list before any libcurl setup, so a bad setting fails without touching the
 * network. It then initialises libcurl once per process, builds the server URL and the recipient
 * list, and composes the whole message in memory with MessageText. The message is uploaded through
 * ReadMessage from a string_view that shrinks as libcurl reads it. A libcurl error is mapped to a
 * TSmtpOutcome by OutcomeOf and named by CurlKind. Besides the one-time initialisation,
 * caFileSetting is the only state shared between calls.
 */
#include "core/SmtpMail.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "core/StoredSecrets.h"
#include "platform/Host.h"
#include "platform/Text.h"

namespace {

// A mail runs inside the end of a job: a server that stalls must not hold the
// worker for long.
constexpr long kConnectTimeoutSeconds = 30;
// Caps the whole exchange in seconds, connection included, as CURLOPT_TIMEOUT counts it.
constexpr long kTransferTimeoutSeconds = 300;
// RFC 5322 allows 998 bytes a line; encoded words stay under 76 characters.
constexpr size_t kMaxLineLength = 998;
// A longer plain text is folded as encoded words, to leave room for the header's name.
constexpr size_t kMaxPlainHeaderText = 900;
// 45 bytes give exactly 60 Base64 characters; with the 12 characters of "=?UTF-8?B?" and "?=",
// each encoded word is 72 characters long.
constexpr size_t kEncodedWordBytes = 45;
// Base64 body lines are 76 characters, the MIME limit.
constexpr size_t kBase64LineLength = 76;

// Read by SetSecurity at each transfer; when it is empty, libcurl's default trust store applies.
std::string caFileSetting;

// Lets unique_ptr free each of the three libcurl handle types with its matching cleanup call.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// Every failure result is built here; success uses the default TSmtpResult, which has outcome Sent
// and empty texts.
TSmtpResult Failure(TSmtpOutcome outcome, std::string kind, std::string message) {
  return TSmtpResult{outcome, std::move(kind), std::move(message)};
}

TSmtpResult InvalidSetting(const std::string& message) {
  return Failure(TSmtpOutcome::Failed, "EArgumentException", message);
}

// Covers the C0 controls, tab, CR and LF included, and DEL; bytes of 0x80 and above are not
// controls here, so UTF-8 passes through.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Stored texts reach the header: a line break in them must not start a header of its own.
std::string WithoutControls(std::string_view text) {
  std::string result;
  for (char c : text)
    if (!IsControl(static_cast<unsigned char>(c))) result += c;
  return result;
}

TSmtpResult InvalidAddress(std::string_view address) {
  // The address quoted in the error is stripped of controls, so the message itself cannot carry a
  // line break.
  return InvalidSetting("\"" + WithoutControls(address) + "\" is not a valid e-mail address.");
}

bool IsPlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x80 && !IsControl(u);
  });
}

// An address goes into the SMTP commands as it stands.
bool IsValidAddress(std::string_view address) {
  // The test is on characters only: "a@b" and "ab" both pass, while "a b", "a<b" and "a,b" fail.
  return !address.empty() && std::none_of(address.begin(), address.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return IsControl(u) || c == ' ' || c == '<' || c == '>' || c == ',' || c == '"';
  });
}

// "Name <address>" gives the address; a bare address stays as it is.
std::string AddressOf(std::string_view entry) {
  // Takes the first '<' and the last '>', e.g. " Ann <a@x> " gives "a@x"; a lone '<', or a '>'
  // that comes before the '<', leaves the whole trimmed text, which IsValidAddress then refuses.
  std::string text = Trim(entry);
  size_t open = text.find('<');
  size_t close = text.rfind('>');
  if (open != std::string::npos && close != std::string::npos && close > open)
    return text.substr(open + 1, close - open - 1);
  return text;
}

// Commas inside a quoted display name do not separate entries.
std::vector<std::string> SplitAddressList(std::string_view list) {
  // Starts with one empty entry so the first characters have somewhere to go; an empty list yields
  // a single empty entry, which ParseRecipients skips.
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (char c : list) {
    // Quotes stay in the entry; an unbalanced quote makes every later comma part of the same
    // entry.
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted)
      entries.emplace_back();
    else
      entries.back() += c;
  }
  return entries;
}

std::optional<TSmtpResult> ParseRecipients(std::string_view list, std::vector<std::string>& addresses) {
  for (const std::string& entry : SplitAddressList(list)) {
    // Blank entries, as in "a@x,,b@x" or after a trailing comma, are skipped rather than refused.
    if (Trim(entry).empty()) continue;
    std::string address = AddressOf(entry);
    // The first bad entry stops parsing; addresses gathered so far stay in the vector, but the
    // caller returns the error.
    if (!IsValidAddress(address))
      return InvalidAddress(address);
    addresses.push_back(address);
  }
  // A list of only blanks and commas ends here.
  if (addresses.empty()) return InvalidSetting("No recipient address.");
  return std::nullopt;
}

// Whole UTF-8 sequences of at most kEncodedWordBytes bytes each.
std::vector<std::string_view> Utf8Chunks(std::string_view text) {
  std::vector<std::string_view> chunks;
  while (!text.empty()) {
    size_t n = std::min(kEncodedWordBytes, text.size());
    while (n < text.size() && n > 1 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    chunks.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return chunks;
}

// Plain ASCII as it is; anything else as RFC 2047 encoded words, one per
// folded line.
std::string HeaderText(const std::string& value) {
  std::string text = WithoutControls(value);
  // Longer ASCII is encoded too, e.g. a 1000-byte subject becomes 23 encoded words.
  if (IsPlainAscii(text) && text.size() <= kMaxPlainHeaderText) return text;
  std::string result;
  for (std::string_view chunk : Utf8Chunks(text)) {
    // Each further word starts a folded line with CR LF and a blank; readers drop the whitespace
    // between adjacent encoded words.
    if (!result.empty()) result += "\r\n ";
    result += "=?UTF-8?B?" + Base64Encode(chunk) + "?=";
  }
  return result;
}

std::string Mailbox(const std::string& name, const std::string& address) {
  std::string display = WithoutControls(name);
  // A blank name gives the bare address, with no angle brackets.
  if (Trim(display).empty()) return address;
  // A non-ASCII name goes out as encoded words, which may not appear inside a quoted string.
  if (!IsPlainAscii(display)) return HeaderText(display) + " <" + address + ">";
  std::string quoted;
  for (char c : display) {
    // Escapes '"' and '\\' with a backslash, so Ann "A" becomes "Ann \"A\"".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "\"" + quoted + "\" <" + address + ">";
}

std::string TwoDigits(unsigned value) {
  char text[3];
  // value % 100 keeps the output at two digits, so it fits the three-byte buffer.
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

// The current moment in UTC, as RFC 5322 writes it.
std::string DateHeader() {
  using namespace std::chrono;
  static const char* const dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto now = floor<seconds>(system_clock::now());
  // Flooring to days since the epoch gives the date; the remainder is the time of day, always
  // under 24 hours.
  auto day = floor<days>(now);
  year_month_day date(day);
  hh_mm_ss time(now - day);
  // c_encoding numbers Sunday 0, matching dayNames; month 1 maps to index 0, and the offset is
  // fixed at +0000 because the time is UTC.
  return std::string(dayNames[weekday(day).c_encoding()]) + ", " + TwoDigits(unsigned(date.day())) + " " +
         monthNames[unsigned(date.month()) - 1] + " " + std::to_string(int(date.year())) + " " +
         TwoDigits(time.hours().count()) + ":" + TwoDigits(time.minutes().count()) + ":" +
         TwoDigits(time.seconds().count()) + " +0000";
}

std::string MessageID() {
  std::random_device random;
  char unique[17];
  // snprintf stops at the buffer, so the unique part is at most 16 hex characters.
  std::snprintf(unique, sizeof unique, "%08x%08x", random(), random());
  std::string host = HostComputerName();
  // A host name unfit for an address, an empty one included, or one containing '@' is replaced, so
  // the ID holds exactly one '@'.
  if (!IsValidAddress(host) || host.find('@') != std::string::npos) host = "localhost";
  return "<" + std::string(unique) + "@" + host + ">";
}

// Every line break becomes CR LF.
std::string CRLFLines(std::string_view body) {
  std::string result;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' || body[i] == '\n') {
      // CR LF counts as one break, and a lone CR or a lone LF also becomes CR LF, e.g.
      // "a\rb\nc\r\n" gives "a\r\nb\r\nc\r\n".
      if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      result += "\r\n";
    } else {
      result += body[i];
    }
  }
  return result;
}

bool FitsSevenBit(const std::string& body) {
  auto sevenBit = [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Tab is let through even though IsControl counts it; any other control byte, or any byte of
    // 0x80 and above, forces Base64.
    return c == '\t' || (u < 0x80 && !IsControl(u));
  };
  for (const std::string& line : SplitLines(body))
    if (line.size() > kMaxLineLength || !std::all_of(line.begin(), line.end(), sevenBit)) return false;
  return true;
}

std::string Base64Lines(std::string_view bytes) {
  std::string encoded = Base64Encode(bytes);
  std::string result;
  // Every 76-character piece ends with CR LF, the last one included.
  for (size_t i = 0; i < encoded.size(); i += kBase64LineLength)
    result += encoded.substr(i, kBase64LineLength) + "\r\n";
  return result;
}

std::string MessageText(const TEmailSettingsItem& settings, const std::vector<std::string>& recipients,
                        const std::string& subject, const std::string& body) {
  std::string to;
  // The To header lists the bare addresses, not the display names given in the settings.
  for (const std::string& address : recipients) to += (to.empty() ? "" : ", ") + address;
  std::string text = CRLFLines(body);
  // The test runs on the CR LF form, which is the exact text that is sent.
  bool sevenBit = FitsSevenBit(text);
  // Subject is the only header passed through HeaderText and From the only one passed through
  // Mailbox; the empty line before the body ends the header block.
  return "Date: " + DateHeader() + "\r\n" +
         "From: " + Mailbox(settings.senderName, settings.senderAddress) + "\r\n" +
         "To: " + to + "\r\n" +
         "Subject: " + HeaderText(subject) + "\r\n" +
         "Message-ID: " + MessageID() + "\r\n" +
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: " + (sevenBit ? "7bit" : "base64") + "\r\n"
         "\r\n" +
         (sevenBit ? text : Base64Lines(text));
}

// libcurl calls this until it returns 0; each call copies at most size*count bytes and advances
// the view, so the upload ends when the view is empty. The view must outlive curl_easy_perform.
size_t ReadMessage(char* buffer, size_t size, size_t count, void* data) {
  auto* rest = static_cast<std::string_view*>(data);
  size_t n = std::min(size * count, rest->size());
  std::memcpy(buffer, rest->data(), n);
  rest->remove_prefix(n);
  return n;
}

// Only the listed codes are named; CurlKind numbers the rest, e.g. code 42 gives "CURLE_42".
const char* CurlCodeName(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return "CURLE_UNSUPPORTED_PROTOCOL";
    case CURLE_URL_MALFORMAT: return "CURLE_URL_MALFORMAT";
    case CURLE_COULDNT_RESOLVE_HOST: return "CURLE_COULDNT_RESOLVE_HOST";
    case CURLE_COULDNT_CONNECT: return "CURLE_COULDNT_CONNECT";
    case CURLE_WEIRD_SERVER_REPLY: return "CURLE_WEIRD_SERVER_REPLY";
    case CURLE_UPLOAD_FAILED: return "CURLE_UPLOAD_FAILED";
    case CURLE_READ_ERROR: return "CURLE_READ_ERROR";
    case CURLE_OUT_OF_MEMORY: return "CURLE_OUT_OF_MEMORY";
    case CURLE_OPERATION_TIMEDOUT: return "CURLE_OPERATION_TIMEDOUT";
    case CURLE_SSL_CONNECT_ERROR: return "CURLE_SSL_CONNECT_ERROR";
    case CURLE_GOT_NOTHING: return "CURLE_GOT_NOTHING";
    case CURLE_SEND_ERROR: return "CURLE_SEND_ERROR";
    case CURLE_RECV_ERROR: return "CURLE_RECV_ERROR";
    case CURLE_SSL_CERTPROBLEM: return "CURLE_SSL_CERTPROBLEM";
    case CURLE_SSL_CIPHER: return "CURLE_SSL_CIPHER";
    case CURLE_PEER_FAILED_VERIFICATION: return "CURLE_PEER_FAILED_VERIFICATION";
    case CURLE_USE_SSL_FAILED: return "CURLE_USE_SSL_FAILED";
    case CURLE_LOGIN_DENIED: return "CURLE_LOGIN_DENIED";
    case CURLE_SSL_CACERT_BADFILE: return "CURLE_SSL_CACERT_BADFILE";
    case CURLE_AUTH_ERROR: return "CURLE_AUTH_ERROR";
    default: return nullptr;
  }
}

std::string CurlKind(CURLcode code) {
  const char* name = CurlCodeName(code);
  return name ? name : "CURLE_" + std::to_string(int(code));
}

TSmtpOutcome OutcomeOf(CURLcode code, bool connected) {
  switch (code) {
    case CURLE_OK:
      return TSmtpOutcome::Sent;
    case CURLE_LOGIN_DENIED:
      return TSmtpOutcome::AuthenticationFailed;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return TSmtpOutcome::NotConnected;
    case CURLE_OPERATION_TIMEDOUT:
      // A timeout counts as a send failure only when a connection had been made, which
      // SendSmtpMail decides from a connect time above zero.
      return connected ? TSmtpOutcome::SendFailed : TSmtpOutcome::NotConnected;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_UPLOAD_FAILED:
      return TSmtpOutcome::SendFailed;
    default:
      // Every other code, TLS and certificate errors included, is a plain failure.
      return TSmtpOutcome::Failed;
  }
}

// The server's address, with the client's host name as the greeting name.
std::optional<TSmtpResult> SetServerUrl(CURLU* url, const TEmailSettingsItem& settings) {
  std::string host = settings.smtpServer;
  // A host containing a colon, taken as an IPv6 literal, is bracketed unless it already is, e.g.
  // ::1 gives [::1].
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  CURLUcode rc = CURLUE_OK;
  auto set = [&](CURLUPart part, const std::string& value, unsigned flags) {
    // Each part is set only while the previous ones succeeded, so rc keeps the first error.
    if (rc == CURLUE_OK) rc = curl_url_set(url, part, value.c_str(), flags);
  };
  set(CURLUPART_SCHEME, settings.smtpServerEncryption == smtpSSL ? "smtps" : "smtp", 0);
  set(CURLUPART_HOST, host, 0);
  set(CURLUPART_PORT, std::to_string(settings.smtpServerPort), 0);
  set(CURLUPART_PATH, "/" + HostComputerName(), CURLU_URLENCODE);
  if (rc == CURLUE_OK) return std::nullopt;
  return Failure(TSmtpOutcome::Failed, "CURLUE_" + std::to_string(int(rc)), curl_url_strerror(rc));
}

void SetSecurity(CURL* h, const TEmailSettingsItem& settings) {
  // Only smtpTLS asks for STARTTLS, and CURLUSESSL_ALL fails the transfer when the upgrade cannot
  // be made; smtps needs no option here.
  curl_easy_setopt(h, CURLOPT_USE_SSL, settings.smtpServerEncryption == smtpTLS ? long(CURLUSESSL_ALL)
                                                                                : long(CURLUSESSL_NONE));
  // Sets TLS 1.2 as the lowest version; newer ones may still be negotiated.
  curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 makes libcurl check the certificate's name against the host.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFileSetting.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFileSetting.c_str());
  // Logs in when either field is non-blank after trimming, and hands over the untrimmed values.
  if (!Trim(settings.smtpLoginID).empty() || !Trim(settings.smtpPassword).empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, settings.smtpLoginID.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, settings.smtpPassword.c_str());
  }
}

}  // namespace

TSmtpResult SendSmtpMail(const TEmailSettingsItem& settings, const std::string& subject, const std::string& body) {
  if (!IsValidAddress(settings.senderAddress))
    return InvalidAddress(settings.senderAddress);
  std::vector<std::string> recipients;
  if (auto invalid = ParseRecipients(settings.recipientAddress, recipients)) return *invalid;

  static std::once_flag initialized;
  // curl_global_init runs once per process, even when mails are sent from several threads.
  std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlPtr<CURL> h(curl_easy_init());
  CurlPtr<CURLU> url(curl_url());
  if (!h || !url) return Failure(TSmtpOutcome::Failed, "CURLE_FAILED_INIT", "The SMTP client could not start.");
  if (auto invalid = SetServerUrl(url.get(), settings)) return *invalid;

  CurlPtr<curl_slist> rcpt;
  for (const std::string& address : recipients) {
    // curl_slist_append returns the new head, or null on failure with the old list left intact;
    // release and then reset hand the head to rcpt without freeing the list it now contains.
    curl_slist* list = curl_slist_append(rcpt.get(), ("<" + address + ">").c_str());
    if (!list) return Failure(TSmtpOutcome::Failed, "CURLE_OUT_OF_MEMORY", "Out of memory.");
    rcpt.release();
    rcpt.reset(list);
  }
  std::string message = MessageText(settings, recipients, subject, body);
  std::string_view rest = message;
  std::string from = "<" + settings.senderAddress + ">";
  // libcurl writes a detailed message here on error; starting empty lets the final check tell
  // whether it did.
  char error[CURL_ERROR_SIZE] = "";

  curl_easy_setopt(h.get(), CURLOPT_CURLU, url.get());
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for its timeouts, which matters in a multi-threaded worker.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  SetSecurity(h.get(), settings);
  curl_easy_setopt(h.get(), CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h.get(), CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(h.get(), CURLOPT_READFUNCTION, ReadMessage);
  curl_easy_setopt(h.get(), CURLOPT_READDATA, &rest);
  // Upload mode makes libcurl send the read data as the mail's DATA.
  curl_easy_setopt(h.get(), CURLOPT_UPLOAD, 1L);

  CURLcode code = curl_easy_perform(h.get());
  if (code == CURLE_OK) return TSmtpResult{};
  curl_off_t connectTime = 0;
  // A connect time above zero means the connection was made before the failure.
  curl_easy_getinfo(h.get(), CURLINFO_CONNECT_TIME_T, &connectTime);
  // The error buffer's text is preferred; when it is empty, libcurl's generic text for the code is
  // used.
  return Failure(OutcomeOf(code, connectTime > 0), CurlKind(code), error[0] ? error : curl_easy_strerror(code));
}

// Takes effect from the next mail, because SetSecurity reads it at each transfer.
void SetSmtpCAFile(const std::string& caFile) { caFileSetting = caFile; }
