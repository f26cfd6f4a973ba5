/*
 * Runs a Python aiosmtpd script as a child process and exposes what it accepted. The constructor
 * spawns the script with posix_spawn and sends its output to server.log in the folder. It then
 * polls until a file named "port" appears and reads the port number from it. Received reads the
 * message<n>.txt and message<n>.body files from the same folder. Stop, which the destructor calls,
 * ends the child with SIGTERM and reaps it. TTestCertificates::Make runs openssl three times: once
 * for a self-signed CA, once for a server key and request, and once to sign that request.
 */
#include "tests/support/SmtpTestServer.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/support/TestInstall.h"

// Declared so that posix_spawn can pass the test process's current environment to the server.
extern char** environ;

namespace {

// Debian's interpreter, which has python3-aiosmtpd, whatever else is on PATH.
constexpr const char* kPython = "/usr/bin/python3";
// The longest time the constructor waits for the port file before it stops the child and throws.
constexpr auto kStartLimit = std::chrono::seconds(20);

std::string ServerScript() { return std::string(BREVANE_SOURCE_DIR) + "/tests/support/smtp_test_server.py"; }

TChildResult Run(const std::string& program, const std::vector<std::string>& arguments) {
  TChildProcess child;
  child.Program = program;
  child.Arguments = arguments;
  return RunChildProcess(child);
}

// Throws both when openssl cannot be started and when it exits nonzero; the message names the
// subcommand (arguments[0]).
void RunOpenSsl(const std::vector<std::string>& arguments) {
  TChildResult result = Run("openssl", arguments);
  if (!result.Started || result.ExitCode != 0)
    throw std::runtime_error("openssl " + arguments[0] + " failed: " + result.StartError + result.Output);
}

}  // namespace

std::string TReceivedMail::Value(const std::string& name) const {
  std::vector<std::string> values = Values(name);
  return values.empty() ? "" : values.front();
}

// Matches on name + ": ", so "To" does not pick up "TLS: yes". With name "RCPT TO", the line "RCPT
// TO: a@b" yields "a@b", because the name and the two characters of ": " are cut off.
std::vector<std::string> TReceivedMail::Values(const std::string& name) const {
  std::vector<std::string> values;
  for (const std::string& line : Lines)
    if (line.starts_with(name + ": ")) values.push_back(line.substr(name.size() + 2));
  return values;
}

TTestCertificates TTestCertificates::Make(const std::string& folder) {
  CreateFolderPath(folder);
  std::string config = folder + "openssl.cnf";
  WriteFileBytes(config,
                 "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Brevane Test CA\n"
                 "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                 "subjectKeyIdentifier = hash\n"
                 "[server]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                 "extendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1\n"
                 "authorityKeyIdentifier = keyid\n");
  TTestCertificates made{folder + "ca.pem", folder + "server.pem", folder + "server.key"};
  std::string caKey = folder + "ca.key", request = folder + "server.csr";
  // Appended to both req commands, so the CA and the server each get a new P-256 key, written
  // unencrypted because of -nodes.
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"req", "-x509", "-config", config, "-extensions", "ca", "-days", "2",
                                 "-subj", "/CN=Brevane Test CA", "-keyout", caKey, "-out", made.CAFile};
  ca.insert(ca.end(), ecKey.begin(), ecKey.end());
  // The CA must exist first, because the signing step below reads ca.pem and ca.key.
  RunOpenSsl(ca);
  std::vector<std::string> csr = {"req", "-new", "-config", config, "-subj", "/CN=127.0.0.1",
                                  "-keyout", made.KeyFile, "-out", request};
  csr.insert(csr.end(), ecKey.begin(), ecKey.end());
  RunOpenSsl(csr);
  RunOpenSsl({"x509", "-req", "-in", request, "-CA", made.CAFile, "-CAkey", caKey, "-CAcreateserial",
              "-days", "2", "-extfile", config, "-extensions", "server", "-out", made.CertFile});
  return made;
}

// Probes by running python -c "import aiosmtpd"; it answers "" only when that starts and exits 0.
std::string TSmtpTestServer::Unavailable() {
  TChildResult result = Run(kPython, {"-c", "import aiosmtpd"});
  if (result.Started && result.ExitCode == 0) return "";
  return std::string(kPython) + " cannot import aiosmtpd (install the Debian package python3-aiosmtpd): " +
         result.StartError + result.Output;
}

TSmtpTestServer::TSmtpTestServer(const std::string& folder_, const TSmtpServerOptions& options,
                                 const TTestCertificates& certificates)
    : folder(folder_) {
  CreateFolderPath(folder);
  std::vector<std::string> args = {kPython, ServerScript(), "--folder", folder, "--mode", options.Mode};
  // A default TTestCertificates has an empty CertFile, so no TLS files are passed to the script.
  if (!certificates.CertFile.empty()) args.insert(args.end(), {"--cert", certificates.CertFile, "--key", certificates.KeyFile});
  if (!options.Login.empty()) args.insert(args.end(), {"--login", options.Login, "--password", options.Password});
  if (options.RefuseRecipients) args.push_back("--refuse-recipients");
  std::vector<char*> argv;
  // argv points into the buffers of args, so args must outlive the posix_spawn call.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string log = folder + "server.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin comes from /dev/null and stdout truncates server.log. stderr is then duplicated onto
  // stdout, so both streams end up in the log that the error messages quote.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int rc = posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number instead of setting errno; nonzero means no child was made.
  if (rc != 0) throw std::runtime_error("cannot start the SMTP test server");

  auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!FileExists(folder + "port")) {
    int status = 0;
    // WNOHANG returns pid only when the child has already exited and been reaped here. Setting pid
    // to -1 keeps Stop from signalling a pid that is gone.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      throw std::runtime_error("the SMTP test server ended: " + TTestInstall::Read(log));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // A constructor that throws never runs the destructor, so the child has to be stopped here.
      Stop();
      throw std::runtime_error("the SMTP test server did not start: " + TTestInstall::Read(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  port = StrToInt(TTestInstall::Read(folder + "port"));
}

TSmtpTestServer::~TSmtpTestServer() { Stop(); }

// Safe to call repeatedly, since pid <= 0 returns at once. The blocking waitpid reaps the child so
// that none is left behind as a zombie.
void TSmtpTestServer::Stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

std::vector<TReceivedMail> TSmtpTestServer::Received() const {
  std::vector<TReceivedMail> mails;
  // Numbering starts at 1 and stops at the first missing .txt, so messages after a gap are not
  // returned. A missing .body reads as "".
  for (int n = 1; FileExists(folder + "message" + std::to_string(n) + ".txt"); ++n) {
    std::string base = folder + "message" + std::to_string(n);
    mails.push_back({SplitLines(TTestInstall::Read(base + ".txt")), TTestInstall::Read(base + ".body")});
  }
  return mails;
}

// Binding to port 0 (the zeroed sin_port) on loopback makes the kernel choose a free port.
// getsockname reads that port back, and closing the socket leaves nothing listening there.
int UnusedLocalPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}
