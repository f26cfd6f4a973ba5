/*
 * Runs external programs for the application and answers questions about the host. Each runner
 * builds a TChildProcess through Request, which resolves the program against SystemAppPath and
 * turns the argument list into an argument vector. It then hands the request to RunChildProcess,
 * decodes the collected output with DecodeOutput and returns the exit code through Finish, which
 * logs a start failure. The folder helpers read HOME and the XDG variables at each call, so
 * nothing is cached between calls. SystemAppPath must be set before ResolveProgram can find
 * programs beside the application.
 */
#include "core/ShellCommands.h"

#include <cstdlib>

#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/WinShortcut.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Host.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace {

// kScriptChunk is the chunk size that RunScript, RunTask and LaunchTask pass on; kInputTaskChunk
// is used only by LaunchTaskInput.
constexpr size_t kScriptChunk = 255;
constexpr size_t kInputTaskChunk = 4096;

// Our tools write UTF-8; text in another code page is taken as Windows-1252.
// Decoding the whole output once keeps characters whose bytes fall into two
// reads intact.
std::string DecodeOutput(const std::string& bytes) {
  // Validity is judged for the whole text, so a single byte that is not valid UTF-8 sends every
  // byte through the Windows-1252 conversion, while pure ASCII passes unchanged.
  return IsValidUtf8(bytes) ? bytes : Windows1252ToUtf8(bytes);
}

std::string RemoveCR(std::string text) {
  // std::erase drops every CR anywhere in the text, not only those before an LF, so a lone CR
  // disappears too.
  std::erase(text, '\r');
  return text;
}

// Builds only the part shared by every runner; callers add the working folder or the input bytes
// afterwards.
TChildProcess Request(const std::string& cmd, const TScriptArguments& args, TChildInput input,
                      size_t chunkSize) {
  TChildProcess request;
  request.Program = TShell::ResolveProgram(cmd);
  request.Arguments = TShell::ArgumentVector(args);
  request.Input = input;
  request.ChunkSize = chunkSize;
  return request;
}

int Finish(const std::string& cmd, const TChildResult& result) {
  // A child that never started still hands back result.ExitCode, which callers return as is; only
  // the log line tells the two cases apart.
  if (!result.Started) WriteToLog("Unable to start " + cmd + ": " + result.StartError);
  return result.ExitCode;
}

std::string EnvironmentFolder(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both give an empty string, so callers test empty(); a set
  // value gets a trailing delimiter, e.g. HOME=/home/u gives "/home/u/".
  return value && *value ? IncludeTrailingPathDelimiter(value) : std::string();
}

// An XDG base folder: its variable, else the given folder under the home folder.
std::string XdgFolder(const char* name, const char* underHome) {
  std::string folder = EnvironmentFolder(name);
  if (!folder.empty()) return folder;
  std::string home = EnvironmentFolder("HOME");
  // With neither the XDG variable nor HOME set, the result is empty, never a bare relative folder
  // such as ".config/".
  return home.empty() ? std::string() : home + underHome;
}

}  // namespace

std::string TShell::BuildCommandLine(const std::string& cmd, const TScriptArguments& args) {
  std::string line = "\"" + cmd + "\"";
  for (const std::string& a : args) {
    // Only an argument that contains a blank is wrapped, and only when it does not already start
    // with a quote, e.g. a b becomes "a b" while 'a b' stays as it is.
    bool wrap = a.find(' ') != std::string::npos && a[0] != '"' && a[0] != '\'';
    line += " " + (wrap ? "\"" + a + "\"" : a);
  }
  return line;
}

std::vector<std::string> TShell::ArgumentVector(const TScriptArguments& args) {
  std::vector<std::string> argv;
  for (const std::string& a : args) {
    // The empty test runs on the raw text, so an argument of just two double quotes still yields
    // an empty element after stripping.
    if (a.empty()) continue;
    bool quoted = a.size() >= 2 && a.front() == '"' && a.back() == '"';
    argv.push_back(quoted ? a.substr(1, a.size() - 2) : a);
  }
  return argv;
}

std::string TShell::ResolveProgram(const std::string& cmd) {
  // A command that contains the path delimiter, such as /usr/bin/tar or ./tool, counts as a path
  // and is never looked up; an empty command is returned as is.
  if (cmd.empty() || cmd.find(PathDelim) != std::string::npos) return cmd;
  // The name is appended directly to SystemAppPath, which ReadCommandLine stores with a trailing
  // delimiter.
  if (!SystemAppPath.empty() && FileExists(SystemAppPath + cmd)) return SystemAppPath + cmd;
  return cmd;
}

int TShell::RunScript(const std::string& cmd, const TScriptArguments& args, std::string& output) {
  TChildResult result = RunChildProcess(Request(cmd, args, TChildInput::Closed, kScriptChunk));
  // The output is decoded before the CRs are stripped, and it is written even when the child could
  // not start.
  output = RemoveCR(DecodeOutput(result.Output));
  return Finish(cmd, result);
}

int TShell::RunTask(const std::string& cmd, const std::string& workingFolder,
                    const TScriptArguments& args, std::string& output) {
  TChildProcess request = Request(cmd, args, TChildInput::Inherited, kScriptChunk);
  // The folder is trimmed, so blanks around a stored setting do not name another folder.
  request.WorkingFolder = Trim(workingFolder);
  TChildResult result = RunChildProcess(request);
  output = DecodeOutput(result.Output);
  return Finish(cmd, result);
}

int TShell::LaunchTask(const std::string& cmd, const std::string& workingFolder,
                       const TScriptArguments& args, const TLaunchProcedure& callback) {
  TChildProcess request = Request(cmd, args, TChildInput::Inherited, kScriptChunk);
  request.WorkingFolder = Trim(workingFolder);
  // An empty callback is replaced by one that discards each chunk, so RunChildProcess always
  // receives something callable.
  return Finish(cmd, RunChildProcess(request, callback ? callback : [](const std::string&) {}));
}

int TShell::LaunchTaskInput(const std::string& cmd, const TScriptArguments& args,
                            std::string& output, const std::string& input) {
  TChildProcess request = Request(cmd, args, TChildInput::Bytes, kInputTaskChunk);
  request.InputBytes = input;
  TChildResult result = RunChildProcess(request);
  output = DecodeOutput(result.Output);
  // Finish runs first, so a start failure is logged even when the stdin write also failed; output
  // is already filled when the exception leaves.
  int code = Finish(cmd, result);
  if (result.InputFailed) throw Exception("Failed to write to stdin");
  return code;
}

void TShell::Open(const std::string& target) {
  std::string error;
  // The target goes as one argument, so blanks in it need no quoting; a failed start is only
  // logged and nothing is reported to the caller.
  if (!StartDetachedProcess("xdg-open", {target}, error))
    WriteToLog("Unable to start xdg-open: " + error);
}

std::string TShell::GetComputerName() { return HostComputerName(); }

std::string TShell::GetShellFolder(int folder) {
  switch (folder) {
    case CSIDL_DESKTOPDIRECTORY: {
      std::string home = EnvironmentFolder("HOME");
      // The desktop is always the Desktop sub-folder of HOME; no XDG variable is consulted for it.
      return home.empty() ? std::string() : home + "Desktop/";
    }
    case CSIDL_NETHOOD: {
      std::string data = XdgFolder("XDG_DATA_HOME", ".local/share/");
      // e.g. XDG_DATA_HOME unset and HOME=/home/u gives "/home/u/.local/share/brevane/Network
      // Shortcuts/".
      return data.empty() ? std::string() : data + "brevane/Network Shortcuts/";
    }
    case CSIDL_APPDATA:
      return XdgFolder("XDG_CONFIG_HOME", ".config/");
    case CSIDL_LOCAL_APPDATA:
      return XdgFolder("XDG_DATA_HOME", ".local/share/");
    case CSIDL_WINDOWS:
      return "/";
    case CSIDL_SYSTEM:
      return "/usr/bin/";
    // Any other number gives an empty string, as does a missing HOME for the folders based on it.
    default:
      return std::string();
  }
}

std::string TShell::NetworkShortcutTarget(const std::string& folder) {
  if (folder.empty()) return std::string();
  TWinShortcut shortcut;
  shortcut.SetShortcutPath(folder);
  shortcut.SetShortcutFileName("target.lnk");
  shortcut.OpenShortcut();
  // A shortcut with no target falls back to its description, and whichever text is chosen is
  // trimmed.
  return Trim(shortcut.Target.empty() ? shortcut.Description : shortcut.Target);
}

TStringList TShell::EnumerateHostFolders(const std::string& folder) {
  TStringList names;
  if (folder.empty()) return names;
  std::string base = IncludeTrailingPathDelimiter(folder);
  for (const std::string& name : ListFolder(base)) {
    std::string ext = ExtractFileExt(name);
    // The .ds_store test compares the whole name, the other two compare the extension, all without
    // regard to case.
    if (SameText(name, ".ds_store") || SameText(ext, ".lck") || SameText(ext, ".metadata")) continue;
    // Files that pass the name filter are dropped here; only folders are kept.
    if (DirectoryExists(base + name)) names.push_back(name);
  }
  return names;
}

TStringList TShell::StringLinesToStringList(const std::string& text) {
  TStringList lines;
  size_t start = 0;
  // Trace: "a\nb" gives "a" at the first LF and then the tail "b"; "a\n" gives only "a"; "\n\n"
  // gives two empty lines; "" gives none.
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}
