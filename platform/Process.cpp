/*
 * Starts programs with posix_spawnp, joining their standard output and error in one pipe and
 * optionally feeding standard input. RunChildProcess opens the pipes, spawns, and closes the
 * child's ends in the parent. Exchange then pumps both pipes with poll until the output closes,
 * and WaitForExit reaps the child. TFd closes its descriptor on destruction, so every return path
 * releases the pipe ends.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

class TFd {
 public:
  TFd() = default;
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int& Ref() { return fd_; }
  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct TPipe {
  TFd Read, Write;
  bool Open() {
    int fds[2];
    // O_CLOEXEC keeps these ends out of other programs started meanwhile; the dup2 actions give
    // the child copies without the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    Read.Ref() = fds[0];
    Write.Ref() = fds[1];
    return true;
  }
};

void IgnoreSigPipe() {
  static std::once_flag once;
  // SIGPIPE is ignored once for the whole process, so writing to a child that closed its input
  // fails with EPIPE instead of ending the process.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Owns the spawn attributes and file actions for one start.
class TSpawnSetup {
 public:
  TSpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    sigset_t defaults;
    sigemptyset(&defaults);
    // The child would inherit the ignored SIGPIPE; POSIX_SPAWN_SETSIGDEF resets it to the default
    // there.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  void Dup(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
  void ChangeFolder(const std::string& folder) {
    posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
  }
  // Answers 0 or the error number of the failed start.
  int Spawn(const std::string& program, const std::vector<std::string>& arguments, pid_t& pid) {
    // Descriptors from 3 upward are closed in the child, which keeps only standard input, output
    // and error.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

int WaitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

// Feeds the input (when there is one) and reads the output until end of file.
void Exchange(TFd& output, TFd& input, const std::string& bytes, size_t chunkSize,
              const TChunkHandler& onChunk, TChildResult& result) {
  size_t written = 0;
  // Input is non-blocking so a child that stops reading cannot stall the loop; output reads happen
  // only after poll reports data.
  if (input.IsOpen()) ::fcntl(input.Get(), F_SETFL, O_NONBLOCK);
  // Empty input is closed at once so the child sees end of file.
  if (input.IsOpen() && bytes.empty()) input.Close();
  std::string buffer(chunkSize ? chunkSize : 1, '\0');
  while (output.IsOpen()) {
    // A closed input has descriptor -1 and only the first entry is polled.
    pollfd fds[2] = {{output.Get(), POLLIN, 0}, {input.Get(), POLLOUT, 0}};
    if (::poll(fds, input.IsOpen() ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (input.IsOpen() && fds[1].revents) {
      ssize_t n = ::write(input.Get(), bytes.data() + written, bytes.size() - written);
      if (n > 0) written += size_t(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) result.InputFailed = true;
      // Input closes once every byte is written or writing failed, giving the child end of file.
      if (written == bytes.size() || result.InputFailed) input.Close();
    }
    if (!fds[0].revents) continue;
    ssize_t n = ::read(output.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string chunk(buffer.data(), size_t(n));
    if (onChunk) onChunk(chunk);
    else result.Output += chunk;
  }
  // Input still open here means the output ended before every byte was written, which counts as
  // failed input.
  if (input.IsOpen()) {
    result.InputFailed = true;
    input.Close();
  }
}

}  // namespace

TChildResult RunChildProcess(const TChildProcess& request, const TChunkHandler& onChunk) {
  IgnoreSigPipe();
  TChildResult result;
  TPipe output, input;
  if (!output.Open()) {
    result.StartError = std::string("Unable to create pipe for StdOut: ") + std::strerror(errno);
    return result;
  }
  bool pipedInput = request.Input != TChildInput::Inherited;
  if (pipedInput && !input.Open()) {
    result.StartError = std::string("Unable to create pipe for StdIn: ") + std::strerror(errno);
    return result;
  }

  TSpawnSetup setup;
  if (pipedInput) setup.Dup(input.Read.Get(), 0);
  setup.Dup(output.Write.Get(), 1);
  setup.Dup(output.Write.Get(), 2);
  if (!request.WorkingFolder.empty()) setup.ChangeFolder(request.WorkingFolder);
  pid_t pid = 0;
  int rc = setup.Spawn(request.Program, request.Arguments, pid);
  // The parent's copies of the child's ends close right after the spawn, so the output pipe
  // reaches end of file once the child and its descendants close theirs.
  output.Write.Close();
  input.Read.Close();
  if (rc != 0) {
    result.StartError = std::strerror(rc);
    return result;
  }
  result.Started = true;

  // Closed input gives the child a pipe already at end of file; Inherited leaves descriptor 0 as
  // the parent's.
  if (request.Input == TChildInput::Closed) input.Write.Close();
  try {
    Exchange(output.Read, input.Write, request.InputBytes, request.ChunkSize, onChunk, result);
  } catch (...) {
    // The pipes close first, so a child that still writes ends instead of
    // blocking the wait.
    output.Read.Close();
    input.Write.Close();
    WaitForExit(pid);
    throw;
  }
  output.Read.Close();
  result.ExitCode = WaitForExit(pid);
  return result;
}

bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& arguments,
                          std::string& error) {
  IgnoreSigPipe();
  TSpawnSetup setup;
  pid_t pid = 0;
  int rc = setup.Spawn(program, arguments, pid);
  if (rc != 0) {
    error = std::strerror(rc);
    return false;
  }
  // The detached thread reaps the child so it does not stay a zombie; the caller never sees its
  // exit status.
  std::thread([pid] { WaitForExit(pid); }).detach();
  return true;
}
