/*
 * Drives vmcli for one selected virtual machine. Each command runs with the quoted .vmx path in
 * front and the stored pass phrase piped to standard input. Its JSON answer is read by lenient
 * helpers that treat malformed output as empty. SelectVM has to come first, because it sets the
 * path and the pass phrase that Arguments and Run read; without it, commands go out with an empty
 * quoted path and an empty phrase. Taking and deleting a snapshot call ClearVmsdLockBeforeSnapshot
 * before vmcli and TvmsdReader::CleanupIfExistsvmsdLockFolder after it, and deletion finds the
 * backup snapshot's uid through the JSON query, then asks again whether it is still listed.
 */
#include "vmware/vmcliCommands.h"

#include <nlohmann/json.hpp>

#include "core/AppDB.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "vmware/vmrunCommands.h"
#include "vmware/vmsdReader.h"

using json = nlohmann::json;

namespace {

// Seconds handed to the lock-folder cleanup after a snapshot is taken; after a delete,
// LockGraceAfterDeleteSeconds (0) is passed instead.
constexpr int32_t LockGraceAfterCreateSeconds = 3;
constexpr int32_t LockGraceAfterDeleteSeconds = 0;

// Checked again on each call, so the answer follows the file as it is at that moment.
bool VmcliExists() { return FileExists(EnvironmentSettings.workstation_vmcli); }

// An answer that is not a JSON object counts as no answer.
json ParseAnswer(const std::string& output) {
  // With exceptions off, bad or truncated output gives a discarded value instead of a throw. That
  // is not an object, so it becomes an empty object, and every later find on it simply misses.
  json answer = json::parse(output, nullptr, /*allow_exceptions=*/false);
  return answer.is_object() ? answer : json::object();
}

// The elements of the array member `name` that are objects.
std::vector<json> ObjectsOf(const json& answer, const char* name) {
  std::vector<json> objects;
  auto member = answer.find(name);
  // A missing member, or one that is not an array, yields an empty list, so callers loop zero
  // times instead of failing.
  if (member == answer.end() || !member->is_array()) return objects;
  for (const json& element : *member)
    if (element.is_object()) objects.push_back(element);
  return objects;
}

// Only JSON integers count; anything else reads as fallback.
int64_t IntegerOf(const json& object, const char* name, int64_t fallback = 0) {
  auto member = object.find(name);
  // is_number_integer rejects floats and strings, so "uid": "5" or 5.0 both read as the fallback.
  return member != object.end() && member->is_number_integer() ? member->get<int64_t>() : fallback;
}

// Whether the snapshot's displayName, lower-cased and trimmed, is wanted.
bool IsNamed(const json& snapshot, const std::string& wanted) {
  auto name = snapshot.find("displayName");
  // Only the snapshot side is normalised here, so callers must pass wanted already lower-cased and
  // trimmed; a displayName of "  Backup " matches wanted "backup".
  return name != snapshot.end() && name->is_string() && LowerCase(Trim(name->get<std::string>())) == wanted;
}

}  // namespace

// For " abc " the input is five bytes: a, b, c, a line feed and a NUL. A phrase with leading or
// trailing spaces is therefore sent without them.
std::string PassPhraseInput(const std::string& passPhrase) {
  // UTF-8, as vmcli on Linux reads it; the one place to change should the
  // tool want another encoding.
  return Trim(passPhrase) + '\n' + '\0';
}

bool Tvmcli::SelectVM(const std::string& sVmx) {
  // Both fields are cleared first, so a failed selection leaves nothing of the previous machine
  // for later commands.
  FCurrentVMX.clear();
  FPassword.clear();
  if (!FileExists(sVmx)) {
    WriteToLog("SelectVM " + sVmx + " does not exist.");
    return false;
  }
  FCurrentVMX = sVmx;
  // The pass phrase is read from the database once, here; a later change to the stored password
  // takes effect only after SelectVM runs again.
  FPassword = TAppDB::PasswordVirtualMachineVmx(sVmx);
  return true;
}

TScriptArguments Tvmcli::Arguments(const TScriptArguments& command) const {
  // In double quotes: the runner takes them off again, so the path reaches
  // vmcli exactly as it stands, also when it is empty.
  TScriptArguments args{"\"" + FCurrentVMX + "\""};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

std::string Tvmcli::Run(const TScriptArguments& command, const std::string& missingText) const {
  const std::string exe = EnvironmentSettings.workstation_vmcli;
  if (!FileExists(exe)) {
    WriteToLog("File " + exe + missingText);
    return "";
  }
  std::string output;
  // The exit code is dropped and only standard output is returned, so a failed run shows up as
  // output that the JSON helpers turn into an empty object.
  TShell::LaunchTaskInput(exe, Arguments(command), output, PassPhraseInput(FPassword));
  return output;
}

std::string Tvmcli::ListVirtualMachineSnapshots() {
  const std::string out =
      Run({"Snapshot", "Query", "-f", "json"}, " does not exist. Unable to list the snapshots.");
  WriteToLog("Snapshot output :" + out);
  return out;
}

int32_t Tvmcli::ListVirtualMachineSnapshotUID(const std::string& sFindSnapshotName) {
  WriteToLog("ListVirtualMachineSnapshotUID returns");
  const std::string out = ListVirtualMachineSnapshots();
  // uid is overwritten on every match instead of stopping at the first one, which is what makes
  // the last match win; a snapshot without an integer uid resets it to 0.
  int32_t uid = 0;
  if (!out.empty()) {
    WriteToLog(out);
    const std::string wanted = LowerCase(Trim(sFindSnapshotName));
    for (const json& snapshot : ObjectsOf(ParseAnswer(out), "snapshots"))
      if (IsNamed(snapshot, wanted)) uid = static_cast<int32_t>(IntegerOf(snapshot, "uid"));
  }
  WriteToLog("UID is " + std::to_string(uid));
  return uid;
}

std::string Tvmcli::createVirtualMachineSnapshot() {
  // The lock steps bracket the vmcli call, and the output of Snapshot Take is returned unparsed.
  ClearVmsdLockBeforeSnapshot(FCurrentVMX, "vmsd lock file exists before creating snapshot.");
  const std::string out =
      Run({"Snapshot", "Take", BackupSnapshotName}, " does not exist. Unable to create a snapshot.");
  TvmsdReader::CleanupIfExistsvmsdLockFolder(FCurrentVMX, LockGraceAfterCreateSeconds);
  return out;
}

bool Tvmcli::deleteVirtualMachineSnapshot() {
  ClearVmsdLockBeforeSnapshot(FCurrentVMX, "vmsd lock file exists before deleting snapshot.");
  // A uid of 0 skips both the delete and the cleanup. The recheck still runs, and it reports true
  // when a snapshot of that name exists but carries no integer uid.
  const int32_t uid = ListVirtualMachineSnapshotUID(BackupSnapshotName);
  if (uid != 0) {
    // Logged only when vmcli exists; otherwise Run writes its own missing-tool line.
    if (VmcliExists()) WriteToLog("Continuing to delete snapshot with uid " + std::to_string(uid));
    Run({"Snapshot", "Delete", std::to_string(uid)}, " does not exist. Unable to delete the snapshot.");
    TvmsdReader::CleanupIfExistsvmsdLockFolder(FCurrentVMX, LockGraceAfterDeleteSeconds);
  }
  return CheckVmHasBackupSnapshot();
}

std::string Tvmcli::hasVirtualMachineToolsInstalledString() {
  return Run({"Tools", "Query", "-f", "json"}, " does not exist. Unable to check vmware tools state.");
}

bool Tvmcli::hasVirtualMachineToolsInstalled() {
  // A missing vmcli, unparsable output or an answer without an applications array all end in
  // false.
  for (const json& application : ObjectsOf(ParseAnswer(hasVirtualMachineToolsInstalledString()), "applications")) {
    auto name = application.find("name");
    if (name != application.end() && name->is_string() && name->get<std::string>() == "daemon" &&
        IntegerOf(application, "status") == 1)
      return true;
  }
  return false;
}

bool Tvmcli::CheckVmHasBackupSnapshot() {
  const std::string out = ListVirtualMachineSnapshots();
  bool found = false;
  if (!out.empty()) {
    WriteToLog(out);
    const std::string wanted = LowerCase(Trim(BackupSnapshotName));
    for (const json& snapshot : ObjectsOf(ParseAnswer(out), "snapshots"))
      found = found || IsNamed(snapshot, wanted);
  }
  WriteToLog("VM backup snapshot status " + BoolToStr(found));
  return found;
}

bool Tvmcli::CheckVirtualMachinePassword(const std::string& sPassword) {
  if (!VmcliExists()) return false;
  WriteToLog("Check valid " + FCurrentVMX);
  std::string out;
  // Launched directly instead of through Run, so that sPassword is the phrase tried rather than
  // the stored one, and so that the exit code can be logged.
  const int code = TShell::LaunchTaskInput(EnvironmentSettings.workstation_vmcli,
                                           Arguments({"Chipset", "Query", "-f", "json"}), out,
                                           PassPhraseInput(sPassword));
  if (code != 0) WriteToLog("Error " + std::to_string(code));
  WriteToLog(out);
  // Error text or empty output parses to an empty object, giving memorySize 0 and so false.
  return IntegerOf(ParseAnswer(out), "memorySize") > 0;
}
