/*
 * Tests RunChildProcess and StartDetachedProcess by running small shell scripts written into the
 * test install. Each run fills a TChildProcess request with program, arguments, input mode and
 * input bytes, and reads back a TChildResult holding Started, ExitCode, Output, InputFailed and
 * StartError. Standard output and standard error arrive merged in Output. When a handler is passed
 * to RunChildProcess, it gets each chunk as it is read and Output stays empty.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Files.h"
#include "tests/support/TestInstall.h"

namespace {

class ProcessTest : public InstallTest {
 protected:
  // An executable shell script in the test's folder.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = install.Write("bin/" + name, "#!/bin/sh\n" + body + "\n");
    // owner_all gives mode 0700, so the script can be run through its #! line.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  // By default the child runs with no arguments and with its input closed.
  TChildResult Run(const std::string& program, const std::vector<std::string>& args = {},
                   TChildInput input = TChildInput::Closed, const std::string& bytes = "") {
    TChildProcess request;
    request.Program = program;
    request.Arguments = args;
    request.Input = input;
    request.InputBytes = bytes;
    return RunChildProcess(request);
  }
};

TEST_F(ProcessTest, ArgumentsReachTheChildExactlyAsGiven) {
  std::string echo = Script("args", "printf '%s' \"$#\"; for a in \"$@\"; do printf '<%s>' \"$a\"; done");
  // Spaces, quotes, an empty string, a newline, a leading dash and shell characters must all
  // arrive unsplit and unexpanded.
  std::vector<std::string> args = {"a b", "\"q\"", "", "it's", "x\ny", "-x", "$HOME", "*", "a;b"};
  TChildResult r = Run(echo, args);
  EXPECT_TRUE(r.Started);
  // The script prints the argument count first, 9, then each argument in angle brackets.
  EXPECT_EQ(r.Output, "9<a b><\"q\"><><it's><x\ny><-x><$HOME><*><a;b>");
}

TEST_F(ProcessTest, ExitCodes) {
  struct Case {
    const char* body;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 128 + 15}};
  for (const auto& c : cases) {
    TChildResult r = Run(Script("exit", c.body));
    EXPECT_TRUE(r.Started) << c.body;
    EXPECT_EQ(r.ExitCode, c.code) << c.body;
  }
}

TEST_F(ProcessTest, StandardOutputAndErrorShareOnePipe) {
  TChildResult r = Run(Script("both", "printf out; printf err >&2; printf out2"));
  EXPECT_EQ(r.Output, "outerrout2");
}

TEST_F(ProcessTest, ClosedInputReadsEndOfFileAtOnce) {
  // With input closed, cat sees end of file at once and exits 0 with no output instead of waiting.
  TChildResult r = Run("cat");
  EXPECT_TRUE(r.Started);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Output, "");
}

TEST_F(ProcessTest, InputBytesReachTheChildUnchanged) {
  // Twelve bytes including non-ASCII bytes and a trailing NUL; the length is given so the NUL is
  // kept.
  std::string secret("p\xC3\xA4ss word\n\0", 12);
  TChildResult r = Run("cat", {}, TChildInput::Bytes, secret);
  EXPECT_FALSE(r.InputFailed);
  EXPECT_EQ(r.Output, secret);

  // More than a pipe holds in both directions at once: writing and reading
  // are interleaved, so neither side waits for the other forever.
  std::string big(3 << 20, 'z');
  r = Run("cat", {}, TChildInput::Bytes, big);
  EXPECT_FALSE(r.InputFailed);
  EXPECT_EQ(r.Output.size(), big.size());
}

TEST_F(ProcessTest, AChildThatTakesNoInputIsReportedNotFatal) {
  // The child ends before reading; the write meets a closed pipe. Without
  // SIGPIPE ignored this test program would die here.
  TChildResult r = Run(Script("noread", "exit 4"), {}, TChildInput::Bytes, std::string(1 << 20, 'x'));
  // InputFailed is set, and the child's exit code 4 still comes back.
  EXPECT_TRUE(r.InputFailed);
  EXPECT_EQ(r.ExitCode, 4);
}

TEST_F(ProcessTest, TheChildGetsTheDefaultSigPipe) {
  // With SIGPIPE ignored in the child, yes would report a write error.
  TChildResult r = Run(Script("pipe", "yes | head -n 1; echo done"));
  EXPECT_EQ(r.Output, "y\ndone\n");
}

TEST_F(ProcessTest, ChunksGoToTheHandlerAsTheyAreRead) {
  std::vector<std::string> chunks;
  TChildProcess request;
  request.Program = Script("slow", "printf one; sleep 0.3; printf two");
  TChildResult r = RunChildProcess(request, [&](const std::string& c) { chunks.push_back(c); });
  // The sleep splits the output, so there are two or more chunks, and the first is exactly "one".
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks.front(), "one");
  std::string all;
  for (const auto& c : chunks) all += c;
  EXPECT_EQ(all, "onetwo");
  EXPECT_EQ(r.Output, "");
}

TEST_F(ProcessTest, ChunksAreNoLargerThanAsked) {
  std::vector<size_t> sizes;
  TChildProcess request;
  request.Program = Script("many", "head -c 1000 /dev/zero");
  // ChunkSize caps each chunk; 1000 bytes need at least four chunks of at most 255.
  request.ChunkSize = 255;
  RunChildProcess(request, [&](const std::string& c) { sizes.push_back(c.size()); });
  size_t total = 0;
  for (size_t s : sizes) {
    EXPECT_LE(s, 255u);
    total += s;
  }
  EXPECT_EQ(total, 1000u);
}

TEST_F(ProcessTest, AProgramThatCannotStart) {
  std::string notExecutable = install.Write("bin/plain", "text");
  std::string folderMissing = Script("fine", "exit 0");
  struct Case {
    std::string program;
    std::string folder;
  } cases[] = {{install.Root + "missing", ""},
               {"no-such-program-on-path", ""},
               {notExecutable, ""},
               {folderMissing, install.Root + "no-folder"},
               {"", ""}};
  // The cases are an absolute path that does not exist, a name not found on PATH, a file without
  // the execute bit, a working folder that does not exist, and an empty program; each must fail to
  // start with an error text, exit code 0 and no output.
  for (const auto& c : cases) {
    TChildProcess request;
    request.Program = c.program;
    request.WorkingFolder = c.folder;
    TChildResult r = RunChildProcess(request);
    EXPECT_FALSE(r.Started) << c.program;
    EXPECT_FALSE(r.StartError.empty()) << c.program;
    EXPECT_EQ(r.ExitCode, 0) << c.program;
    EXPECT_EQ(r.Output, "") << c.program;
  }
}

TEST_F(ProcessTest, WorkingFolderAndPathSearch) {
  TChildProcess request;
  request.Program = "pwd";  // found on PATH
  // The child starts in WorkingFolder, and pwd reports it.
  request.WorkingFolder = install.TempFolder;
  TChildResult r = RunChildProcess(request);
  EXPECT_EQ(r.Output, std::filesystem::canonical(install.TempFolder).string() + "\n");
}

TEST_F(ProcessTest, OurDescriptorsDoNotReachTheChild) {
  std::string marker = install.Write("leak-marker", "x");
  // The descriptor lacks close-on-exec, so only the child setup can keep it out of the child.
  int fd = ::open(marker.c_str(), O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 0);
  TChildResult r = Run("/bin/sh", {"-c", "ls -l /proc/self/fd/"});
  ::close(fd);
  // The child's own pipe must show up, proving the listing worked, while the marker file must not.
  EXPECT_NE(r.Output.find("pipe:"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.find("leak-marker"), std::string::npos) << r.Output;
}

TEST_F(ProcessTest, DetachedStartDoesNotWait) {
  std::string marker = install.Root + "started";
  std::string error;
  auto begin = std::chrono::steady_clock::now();
  // The script writes its first argument into the file named by its second, then sleeps a second;
  // returning in under 900 ms shows the start did not wait for it.
  ASSERT_TRUE(StartDetachedProcess(Script("bg", "echo \"$1\" > \"$2\"; sleep 1"), {"hello", marker}, error));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
  // Polls at most 100 times at 50 ms, about five seconds, for the marker text.
  for (int i = 0; i < 100 && ReadFileBytes(marker).value_or("") != "hello\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ReadFileBytes(marker).value_or(""), "hello\n");

  // A missing program is reported by false and an error text.
  EXPECT_FALSE(StartDetachedProcess(install.Root + "missing", {}, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
