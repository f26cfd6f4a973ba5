/*
 * Gives the host's process list from /proc, the calling process's ids, passwd lookups, the start,
 * polling and killing of children, and the reading and raising of this thread's capabilities.
 * StartChild builds argv, the environment and the group list before fork, because the forked child
 * must not allocate. The child resets its signals, changes account in BecomeProgram and execs. A
 * close-on-exec report pipe carries an errno back only when that fails. ChildIsRunning and
 * EndChild reap the children that StartChild began.
 */
#include "platform/ProcessList.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>

#include "platform/Files.h"
#include "platform/Text.h"

extern char** environ;

namespace {

// Reads comm, cmdline and status of one /proc/<pid>/ folder, whose name ends in a slash. It
// answers false when any file is missing, as when the process has ended, or when status has no Uid
// line. The Uid line lists the real, effective, saved and file-system ids: the first goes to a
// scratch variable and the second into entry.Uid.
bool ReadProcess(const std::string& folder, TProcessEntry& entry) {
  auto comm = ReadFileBytes(folder + "comm");
  auto cmdline = ReadFileBytes(folder + "cmdline");
  auto status = ReadFileBytes(folder + "status");
  if (!comm || !cmdline || !status) return false;
  entry.Name = comm->substr(0, comm->find('\n'));
  // cmdline separates arguments with NUL bytes, so the text up to the first one is argv[0].
  entry.Program = cmdline->substr(0, cmdline->find('\0'));
  for (const std::string& line : SplitLines(*status)) {
    if (!line.starts_with("Uid:")) continue;
    unsigned real = 0;
    std::istringstream(line.substr(4)) >> real >> entry.Uid;
    return true;
  }
  return false;
}

// The capability sets of this thread (the service has only one).
struct TCapabilitySets {
  __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct Data[_LINUX_CAPABILITY_U32S_3] = {};
  bool Read() { return ::syscall(SYS_capget, &Header, Data) == 0; }
  bool Write() { return ::syscall(SYS_capset, &Header, Data) == 0; }
  // Data holds 32-bit words, so capability 33 lives in Data[1] as bit 1 << 1.
  static unsigned Word(int capability) { return unsigned(capability) / 32; }
  static uint32_t Bit(int capability) { return uint32_t(1) << (unsigned(capability) % 32); }
};

// Sends the child's errno to the parent and exits 127 without running exit handlers; the parent
// takes a whole int on the pipe as failure.
[[noreturn]] void FailChild(int reportFd) {
  int error = errno;
  ssize_t ignored = ::write(reportFd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Runs in the forked child: only calls that are safe between fork and exec.
[[noreturn]] void BecomeProgram(const TChildStart& request, char* const* argv, char* const* envp,
                                const std::vector<gid_t>& groups, int reportFd) {
  // Handlers inherited from the parent must not reach the new program; sigaction simply fails for
  // SIGKILL and SIGSTOP.
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setsid();
  // Groups first, then the group, then the user: once the user is set, the
  // rest can no longer be changed, and a partly changed child must not run.
  if (request.Account) {
    if (::setgroups(groups.size(), groups.data()) != 0) FailChild(reportFd);
    if (::setgid(request.Account->Gid) != 0) FailChild(reportFd);
    if (::setuid(request.Account->Uid) != 0) FailChild(reportFd);
  }
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(request.Program.c_str(), argv, envp);
  // Reached only when execve failed; on success the close-on-exec report pipe closes with nothing
  // written.
  FailChild(reportFd);
}

}  // namespace

// A /proc that cannot be opened gives an empty list; numeric names beyond int32 range are passed
// over by TryStrToInt.
std::vector<TProcessEntry> ProcessSnapshot() {
  std::vector<TProcessEntry> list;
  std::error_code failed;
  for (const auto& item : std::filesystem::directory_iterator("/proc", failed)) {
    std::string name = item.path().filename().string();
    int pid = 0;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
        !TryStrToInt(name, pid))
      continue;
    TProcessEntry entry;
    entry.Pid = pid;
    if (ReadProcess(item.path().string() + "/", entry)) list.push_back(entry);
  }
  return list;
}

int CurrentProcessId() { return int(::getpid()); }

unsigned CurrentUserId() { return unsigned(::geteuid()); }

bool LookUpAccount(unsigned uid, TUserAccount& account, int& error) {
  // getpwuid_r answers 0 with a null result when no account has the uid, which is reported as
  // ENOENT.
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  int rc = ::getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found);
  if (rc != 0 || !found) {
    error = rc ? rc : ENOENT;
    return false;
  }
  account.Uid = found->pw_uid;
  account.Gid = found->pw_gid;
  account.Name = found->pw_name;
  account.Home = found->pw_dir;
  account.Shell = found->pw_shell;
  int count = 32;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // getgrouplist answers -1 and stores the needed count when the vector is too small, so the loop
  // grows it and asks again; afterwards count is the number filled in.
  while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
    groups.resize(size_t(count));
  account.Groups.assign(groups.begin(), groups.begin() + count);
  return true;
}

int StartChild(const TChildStart& request, int& error) {
  error = 0;
  // argv, envp and groups are built before fork, because the child must not allocate.
  std::vector<char*> argv = {const_cast<char*>(request.Program.c_str()), nullptr};
  std::vector<char*> envp;
  if (request.Environment) {
    for (const std::string& variable : *request.Environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
  }
  std::vector<gid_t> groups;
  if (request.Account) groups.assign(request.Account->Groups.begin(), request.Account->Groups.end());

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error = errno;
    return 0;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    BecomeProgram(request, argv.data(), request.Environment ? envp.data() : environ, groups, report[1]);
  }
  // errno is saved before close can change it.
  int forkError = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    error = forkError;
    return 0;
  }
  // The report pipe closes without a word when the program runs.
  int childError = 0;
  ssize_t n;
  // Blocks until the child writes its errno, or until the pipe reaches end of file on a successful
  // exec; EINTR retries.
  while ((n = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // A full int means the child failed before exec and exited 127; it is reaped so that no zombie
  // stays.
  if (n == ssize_t(sizeof childError)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    error = childError;
    return 0;
  }
  return int(pid);
}

bool ChildIsRunning(int pid) {
  if (pid <= 0) return false;
  int status = 0;
  // WNOHANG answers 0 while the child runs, its pid once it has ended (reaping it), and -1 for an
  // id that is not a child.
  return ::waitpid(pid_t(pid), &status, WNOHANG) == 0;
}

void EndChild(int pid) {
  if (!ChildIsRunning(pid)) return;
  ::kill(pid_t(pid), SIGKILL);
  while (::waitpid(pid_t(pid), nullptr, 0) < 0 && errno == EINTR) {
  }
}

int CapabilityByName(const std::string& name) {
  // Only these three names are known.
  static const std::pair<const char*, int> known[] = {
      {"CAP_KILL", CAP_KILL}, {"CAP_SETGID", CAP_SETGID}, {"CAP_SETUID", CAP_SETUID}};
  for (const auto& [text, number] : known)
    if (name == text) return number;
  return -1;
}

bool ReadEffectiveCapability(int capability, bool& enabled, int& error) {
  TCapabilitySets sets;
  if (!sets.Read()) {
    error = errno;
    return false;
  }
  enabled = (sets.Data[TCapabilitySets::Word(capability)].effective & TCapabilitySets::Bit(capability)) != 0;
  return true;
}

bool EnableCapability(int capability) {
  TCapabilitySets sets;
  if (!sets.Read()) return false;
  // capset fails when the bit is not in the permitted set; the other bits are written back as they
  // were read.
  sets.Data[TCapabilitySets::Word(capability)].effective |= TCapabilitySets::Bit(capability);
  return sets.Write();
}
