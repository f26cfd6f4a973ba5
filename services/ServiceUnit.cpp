#include "services/ServiceUnit.h"

#include <cstdlib>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace {

const char* const kSystemUnitFolder = "/etc/systemd/system/";

bool IsSystemFolder() { return ServiceUnitFolder() == kSystemUnitFolder; }

void Systemctl(const std::vector<std::string>& arguments) {
  TChildProcess request;
  request.Program = "systemctl";
  request.Arguments = arguments;
  TChildResult result = RunChildProcess(request);
  if (!result.Started) throw Exception("systemctl: " + result.StartError);
  if (result.ExitCode != 0) throw Exception("systemctl " + arguments.front() + ": " + result.Output);
}

// One word of a command line in a unit: quoted, so blanks stay inside, with
// systemd's escapes for quotes, backslashes and its own "%" specifiers.
std::string UnitWord(const std::string& text) {
  std::string word = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') word += '\\';
    if (c == '%') word += '%';
    word += c;
  }
  return word + "\"";
}

}  // namespace

std::string ServiceUnitFolder() {
  const char* own = std::getenv("BREVANE_SYSTEMD_DIR");
  return own && *own ? IncludeTrailingPathDelimiter(own) : kSystemUnitFolder;
}

std::string ServiceUnitFile(const std::string& name) { return ServiceUnitFolder() + name + ".service"; }

std::string ServiceUnitText(const TServiceUnit& unit) {
  return "[Unit]\n"
         "Description=" + unit.DisplayName + "\n"
         "X-Description=" + unit.Description + "\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + UnitWord(unit.Program) + "\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

void InstallServiceUnit(const TServiceUnit& unit) {
  CreateFolderPath(ServiceUnitFolder());
  WriteFileAtomically(ServiceUnitFile(unit.Name), ServiceUnitText(unit));
  if (!IsSystemFolder()) return;
  Systemctl({"daemon-reload"});
  Systemctl({"enable", unit.Name + ".service"});
}

void UninstallServiceUnit(const std::string& name) {
  if (IsSystemFolder() && FileExists(ServiceUnitFile(name))) Systemctl({"disable", name + ".service"});
  DeleteFile(ServiceUnitFile(name));
  if (IsSystemFolder()) Systemctl({"daemon-reload"});
}
