/*
 * Runs the shell helpers against small scripts written into a test install. It checks how argument
 * lists become a command line and what the child receives, and how each runner handles carriage
 * returns, decoding, standard input, exit codes, working folders and programs that cannot start.
 * It also covers program lookup, line splitting, host folder listing, folder mapping from
 * environment variables, network shortcut targets and handing a target to xdg-open. ShellTest
 * gives every test a Script helper for executables under bin/ and a Log helper for the system log,
 * and TScopedEnv changes one environment variable for the length of a scope.
 */
#include "core/ShellCommands.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/WinShortcut.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "tests/support/TestInstall.h"

namespace {

// Sets an environment variable for one test and puts the old value back.
class TScopedEnv {
 public:
  // An unset variable leaves old_ empty, which tells the destructor to remove the variable again
  // rather than write a value back.
  TScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~TScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every use here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

class ShellTest : public InstallTest {
 protected:
  void SetUp() override { install.UseAsProgram("brevaneWorker"); }

  // Writes an sh script under bin/ and returns its path; owner_all replaces all permission bits
  // with read, write and execute for the owner, which is what the runners need to start it.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = install.Write("bin/" + name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  // The runners log start failures there, so tests search this text for expected lines.
  std::string Log() const { return TTestInstall::Read(SystemLogFolder + SystemLogFile); }
};

TEST_F(ShellTest, CommandLineTextAndTheArgumentsTheChildSees) {
  // The child prints its argument count, then each argument in angle brackets, so {"x", "", "y"}
  // shows as 2<x><y>: an empty element adds a blank to the command line but no argument.
  std::string echo = Script("args", "printf '%s' \"$#\"; for a in \"$@\"; do printf '<%s>' \"$a\"; done");
  struct Case {
    TScriptArguments args;
    std::string commandLine;  // after the quoted command
    std::string child;
  } cases[] = {
      {{"a b"}, " \"a b\"", "1<a b>"},
      {{"\"a b\""}, " \"a b\"", "1<a b>"},
      {{"'a b'"}, " 'a b'", "1<'a b'>"},
      {{"ab"}, " ab", "1<ab>"},
      {{"x", "", "y"}, " x  y", "2<x><y>"},
      {{"\"\""}, " \"\"", "1<>"},
      // A quote inside a name cannot end the argument or start another one.
      {{"a\"b c", "d"}, " \"a\"b c\" d", "2<a\"b c><d>"},
      {{"\"C:\\x y\\f.vmdk\""}, " \"C:\\x y\\f.vmdk\"", "1<C:\\x y\\f.vmdk>"},
      {{"$(touch pwned)", "a;b", "*"}, " \"$(touch pwned)\" a;b *", "3<$(touch pwned)><a;b><*>"},
      {{"tab\there"}, " tab\there", "1<tab\there>"},
  };
  // The command is always quoted. An argument with a blank is wrapped in double quotes, and one
  // already wrapped is kept as given and reaches the child without them. Single quotes and a tab
  // cause no quoting, and $(...), ; and * arrive as plain text.
  for (const auto& c : cases) {
    EXPECT_EQ(TShell::BuildCommandLine("cmd", c.args), "\"cmd\"" + c.commandLine);
    std::string output;
    EXPECT_EQ(TShell::RunScript(echo, c.args, output), 0);
    EXPECT_EQ(output, c.child) << c.commandLine;
  }
  // No file named pwned appears, so the $(...) text was never run by a shell.
  EXPECT_FALSE(FileExists(install.Root + "pwned"));
}

// Only RunScript turns CR LF into LF; RunTask, LaunchTaskInput and the chunked LaunchTask hand
// back the bytes with the CR kept.
TEST_F(ShellTest, CarriageReturnsPerRunner) {
  std::string tool = Script("crlf", "printf 'x\\r\\ny'");
  std::string output;
  EXPECT_EQ(TShell::RunScript(tool, {}, output), 0);
  EXPECT_EQ(output, "x\ny");
  EXPECT_EQ(TShell::RunTask(tool, "", {}, output), 0);
  EXPECT_EQ(output, "x\r\ny");
  EXPECT_EQ(TShell::LaunchTaskInput(tool, {}, output, ""), 0);
  EXPECT_EQ(output, "x\r\ny");
  std::string chunks;
  EXPECT_EQ(TShell::LaunchTask(tool, "", {}, [&](const std::string& c) { chunks += c; }), 0);
  EXPECT_EQ(chunks, "x\r\ny");
}

// RunScript and RunTask gather every byte before decoding, so a character whose two bytes arrive
// in separate reads 0.3 s apart comes out whole.
TEST_F(ShellTest, OutputIsDecodedOnceSoSplitCharactersSurvive) {
  // "é" is two bytes; the child writes them in two reads.
  std::string tool = Script("split", "printf '\\303'; sleep 0.3; printf '\\251!'");
  std::string output;
  TShell::RunScript(tool, {}, output);
  EXPECT_EQ(output, "\xC3\xA9!");
  TShell::RunTask(tool, "", {}, output);
  EXPECT_EQ(output, "\xC3\xA9!");

  std::vector<std::string> chunks;
  // LaunchTask passes each read to the callback undecoded, so the first chunk holds only the lone
  // lead byte.
  TShell::LaunchTask(tool, "", {}, [&](const std::string& c) { chunks.push_back(c); });
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], "\xC3");  // raw bytes, as they came

  // Output in a single-byte code page is read as Windows-1252.
  TShell::RunScript(Script("latin", "printf 'caf\\351'"), {}, output);
  EXPECT_EQ(output, "caf\xC3\xA9");
}

TEST_F(ShellTest, StandardInputPerRunner) {
  std::string output;
  // RunScript: end of input at once, so cat ends.
  EXPECT_EQ(TShell::RunScript("cat", {}, output), 0);
  EXPECT_EQ(output, "");
  // The pass-phrase form: the bytes as given, LF and NUL included.
  std::string input("p\xC3\xA4ss phrase\n\0", 14);
  EXPECT_EQ(TShell::LaunchTaskInput("cat", {}, output, input), 0);
  EXPECT_EQ(output, input);
}

TEST_F(ShellTest, InputThatTheChildDoesNotTakeRaises) {
  std::string quits = Script("quits", "exit 0");
  std::string output;
  try {
    // One MiB goes to a child that exits without reading it, so the write cannot finish, and the
    // runner throws instead of returning an exit code.
    TShell::LaunchTaskInput(quits, {}, output, std::string(1 << 20, 's'));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Failed to write to stdin");
  }
}

TEST_F(ShellTest, ExitCodesAndWorkingFolder) {
  // The script prints its working folder and exits with 3, so every runner must pass the child's
  // code through unchanged.
  std::string tool = Script("code", "pwd; exit 3");
  std::string output;
  EXPECT_EQ(TShell::RunScript(tool, {}, output), 3);
  // Blanks around the folder are trimmed, and the child starts in it, so pwd prints its canonical
  // path; LaunchTask below also accepts a null callback.
  EXPECT_EQ(TShell::RunTask(tool, "  " + install.TempFolder + "  ", {}, output), 3);
  EXPECT_EQ(output, std::filesystem::canonical(install.TempFolder).string() + "\n");
  EXPECT_EQ(TShell::LaunchTask(tool, install.TempFolder, {}, nullptr), 3);
  EXPECT_EQ(TShell::LaunchTaskInput(tool, {}, output, "x"), 3);
}

TEST_F(ShellTest, AMissingProgramGivesZeroAndEmptyOutputAndIsLogged) {
  std::string missing = install.Root + "no/such/tool";
  // Starts as stale to show that a failed start clears it. A program that cannot start returns 0
  // rather than an error code and calls no callback, so the log is the only trace.
  std::string output = "stale";
  EXPECT_EQ(TShell::RunScript(missing, {"a"}, output), 0);
  EXPECT_EQ(output, "");
  EXPECT_EQ(TShell::RunTask(missing, "", {}, output), 0);
  int chunks = 0;
  EXPECT_EQ(TShell::LaunchTask(missing, "", {}, [&](const std::string&) { ++chunks; }), 0);
  EXPECT_EQ(chunks, 0);
  EXPECT_EQ(TShell::LaunchTaskInput(missing, {}, output, "TopSecretPhrase"), 0);
  std::string log = Log();
  EXPECT_NE(log.find("Unable to start " + missing + ": No such file or directory"), std::string::npos)
      << log;
  // The input given to LaunchTaskInput must never reach the log.
  EXPECT_EQ(log.find("TopSecretPhrase"), std::string::npos);
}

TEST_F(ShellTest, BareNamesRunFromBesideOurProgramsFirst) {
  // A bare name resolves to a file of that name in program/ when one exists; otherwise it stays
  // bare for the normal search, and a path is kept as given. RunScript uses the same lookup, so
  // cat here prints ours.
  std::string ours = install.Write("program/cat", "#!/bin/sh\necho ours\n");
  std::filesystem::permissions(ours, std::filesystem::perms::owner_all);
  EXPECT_EQ(TShell::ResolveProgram("cat"), ours);
  EXPECT_EQ(TShell::ResolveProgram("ls"), "ls");
  EXPECT_EQ(TShell::ResolveProgram("/bin/cat"), "/bin/cat");
  std::string output;
  TShell::RunScript("cat", {}, output);
  EXPECT_EQ(output, "ours\n");
}

TEST_F(ShellTest, StringLinesToStringList) {
  struct Case {
    std::string text;
    TStringList lines;
  } cases[] = {
      {"", {}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\r\nb\r\n", {"a\r", "b\r"}},
      {"x", {"x"}},
  };
  // Splits on LF only: a trailing LF adds no empty last line, empty text gives no lines, a lone LF
  // gives one empty line, and a CR stays at the end of its line.
  for (const auto& c : cases) EXPECT_EQ(TShell::StringLinesToStringList(c.text), c.lines) << c.text;
}

TEST_F(ShellTest, EnumerateHostFolders) {
  std::string base = install.Root + "hosts/";
  // Of these, Disk.LCK, x.Metadata and .DS_Store are left out, while lck and c.lck.d stay although
  // their names contain lck.
  for (const char* name : {"b", "A", "Disk.LCK", "x.Metadata", "lck", ".DS_Store", "c.lck.d"})
    CreateFolderPath(base + name);
  install.Write("hosts/file.txt", "not a folder");
  std::filesystem::create_directory_symlink(base + "b", base + "linked");
  // Sorted, without the plain file, and with the symbolic link to a folder listed like a folder.
  TStringList expected = {"A", "b", "c.lck.d", "lck", "linked"};
  EXPECT_EQ(TShell::EnumerateHostFolders(base), expected);
  // Works with or without the trailing slash; an empty or missing base gives an empty list rather
  // than an error.
  EXPECT_EQ(TShell::EnumerateHostFolders(install.Root + "hosts"), expected);
  EXPECT_TRUE(TShell::EnumerateHostFolders("").empty());
  EXPECT_TRUE(TShell::EnumerateHostFolders(install.Root + "missing/").empty());
}

TEST_F(ShellTest, ShellFolders) {
  TScopedEnv data("XDG_DATA_HOME", install.Root + "data-home");
  TScopedEnv config("XDG_CONFIG_HOME", install.Root + "config-home/");
  TScopedEnv home("HOME", install.Root + "home");
  // XDG_DATA_HOME has no trailing slash and gets one, while XDG_CONFIG_HOME already ends in one
  // and it is not doubled.
  EXPECT_EQ(TShell::GetShellFolder(CSIDL_NETHOOD), install.Root + "data-home/brevane/Network Shortcuts/");
  EXPECT_EQ(TShell::GetShellFolder(CSIDL_LOCAL_APPDATA), install.Root + "data-home/");
  EXPECT_EQ(TShell::GetShellFolder(CSIDL_APPDATA), install.Root + "config-home/");
  EXPECT_EQ(TShell::GetShellFolder(CSIDL_DESKTOPDIRECTORY), install.Root + "home/Desktop/");
  EXPECT_EQ(TShell::GetShellFolder(CSIDL_SYSTEM), "/usr/bin/");
  // An id with no mapping gives an empty string.
  EXPECT_EQ(TShell::GetShellFolder(12345), "");
  // Without XDG_DATA_HOME the local data folder falls back to .local/share under HOME; the
  // TScopedEnv destructor still puts the saved value back afterwards.
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(TShell::GetShellFolder(CSIDL_LOCAL_APPDATA), install.Root + "home/.local/share/");
}

TEST_F(ShellTest, NetworkShortcutTarget) {
  std::string place = install.Root + "places/nas backup/";
  CreateFolderPath(place);
  // The shortcut is saved as target.lnk inside the folder, which is the file NetworkShortcutTarget
  // reads for a folder given with or without the trailing slash.
  TWinShortcut link;
  link.SetShortcutPath(place);
  link.SetShortcutFileName("target.lnk");
  link.Target = "\\\\nas\\backup";
  link.Description = "ignored while there is a target";
  link.SaveShortcut();
  EXPECT_EQ(TShell::NetworkShortcutTarget(place), "\\\\nas\\backup");
  EXPECT_EQ(TShell::NetworkShortcutTarget(install.Root + "places/nas backup"), "\\\\nas\\backup");

  // With the target cleared, the description is returned instead, with its surrounding blanks
  // trimmed.
  link.Target.clear();
  link.Description = "  \\\\other\\share  ";
  link.SaveShortcut();
  EXPECT_EQ(TShell::NetworkShortcutTarget(place), "\\\\other\\share");

  EXPECT_EQ(TShell::NetworkShortcutTarget(""), "");
  // places/ itself holds no target.lnk, so reading it throws EFOpenError, while an empty folder
  // name just gives an empty string.
  EXPECT_THROW(TShell::NetworkShortcutTarget(install.Root + "places/"), EFOpenError);
}

TEST_F(ShellTest, OpenHandsTheTargetToXdgOpen) {
  std::string marker = install.Root + "opened";
  // The script writes its first argument to a .part file and then renames it, so the polling loop
  // never reads a half-written marker.
  Script("xdg-open", "printf '%s' \"$1\" > '" + marker + ".part' && mv '" + marker + ".part' '" + marker + "'");
  // Putting bin first on PATH makes Open start this script instead of the system's xdg-open.
  TScopedEnv path("PATH", install.Root + "bin:" + std::getenv("PATH"));
  TShell::Open("https://example.org/a b?x=1&y=2");
  // Open does not wait for the child, so the test polls up to 100 times at 50 ms, five seconds in
  // all.
  for (int i = 0; i < 100 && !FileExists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The URL with a blank, ? and & arrives as one argument, unchanged.
  EXPECT_EQ(TTestInstall::Read(marker), "https://example.org/a b?x=1&y=2");
}

}  // namespace
