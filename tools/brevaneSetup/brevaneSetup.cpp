// Sets up an installation the way the desktop program does: "brevane.ini"
// with the tool paths found on the host, "generalSettings.ini", the database
// made from the template of the library folder and upgraded to the current
// version, and the user's identity. Then, on request, it registers a machine
// and marks a folder as a backup target, as the machine and target screens
// do. The folders come from the key store (BREVANE_REGISTRY).
//
//   brevaneSetup [vmware=FOLDER] [sample=FOLDER [disk=MiB]] [vmx=PATH [shared=1]] [target=FOLDER]
//   brevaneSetup report=last
//
//   vmware  the folder of VMware's tools; without it, /usr/bin/ when VMware is
//           installed there, else the simulators beside this program
//   sample  writes a small shut-down machine into FOLDER (its name is the
//           folder's name) with a disk of disk MiB (default 64); it becomes
//           the machine to register unless vmx is given
//   vmx     registers the machine of this .vmx
//   target  creates FOLDER/Brevane/Archive and marks FOLDER as a target (the
//           first target becomes the default target)
//
// Prints what it made; exit code 1 on any error. report=last only prints the
// newest archive row (its status, folder and files) and exits with 0 when
// that backup finished, 2 when it did not.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/AppDB.h"
#include "core/BvnApp.h"
#include "core/IniFiles.h"
#include "core/MountRecords.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "core/XRSettings.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "vmware/vmxReader.h"

namespace {

constexpr const char* ArchiveBaseFolder = "Brevane/Archive";
constexpr uint64_t MiB = 1024 * 1024;

using TOptions = std::map<std::string, std::string>;

TOptions ReadOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    size_t eq = argument.find('=');
    if (eq == std::string::npos) throw EConvertError("Not an option: " + argument);
    options[LowerCase(argument.substr(0, eq))] = argument.substr(eq + 1);
  }
  return options;
}

std::string Option(const TOptions& options, const std::string& key) {
  auto it = options.find(key);
  return it == options.end() ? "" : it->second;
}

void UseInstallationFolders() {
  AppName = "brevaneSetup";
  SystemAppPath = IncludeTrailingPathDelimiter(TBvnApp::readProgramParam("SystemAppPath"));
  AppLibraryPath = IncludeTrailingPathDelimiter(TBvnApp::readProgramParam("AppLibraryPath"));
  UserAppSupportPath = IncludeTrailingPathDelimiter(TBvnApp::readProgramParam("UserAppSupportPath"));
  SystemLogFolder = IncludeTrailingPathDelimiter(TBvnApp::readProgramParam("SystemAppLogPath"));
  SystemLogFile = "brevaneSetup.log";
  if (UserAppSupportPath.empty()) throw EInOutError("The key store names no UserAppSupportPath.");
  for (const std::string& folder : {UserAppSupportPath, SystemLogFolder})
    if (!folder.empty()) TBvnApp::ForceDirectories(folder);
}

// VMware's tools where they are installed, else the simulators of ours.
std::string VMwareFolder(const TOptions& options) {
  std::string folder = Option(options, "vmware");
  if (!folder.empty()) return IncludeTrailingPathDelimiter(folder);
  bool installed = FileExists(std::string(DefaultVMwarePath) + "vmrun") &&
                   (FileExists(std::string(DefaultVMwarePath) + "vmware") ||
                    FileExists(std::string(DefaultVMwarePath) + "vmplayer"));
  return installed ? DefaultVMwarePath : SystemAppPath;
}

std::string ExistingOrEmpty(const std::string& path) { return FileExists(path) ? path : ""; }

void WriteEnvironmentSettings(const std::string& vmware) {
  TEnvironmentSettings s;
  s.homePath = UserAppSupportPath;
  s.brevane_mainPath = SystemAppPath;
  s.brevane_AppLibraryPath = AppLibraryPath;
  s.brevane_UserAppLogPath = SystemLogFolder;
  s.workstation_mainPath = vmware;
  s.workstation_vmcli = ExistingOrEmpty(vmware + "vmcli");
  s.workstation_vmrun = ExistingOrEmpty(vmware + "vmrun");
  s.workstation_kvm = ExistingOrEmpty(vmware + "vmware-kvm");
  s.workstation_player = ExistingOrEmpty(vmware + "vmplayer");
  s.windows_zip = ExistingOrEmpty("/usr/bin/7za");
  s.windows_unzip = s.windows_zip;
  s.windows_md5 = ExistingOrEmpty(SystemAppPath + "CertUtil");
  TMemIniFile ini(UserAppSupportPath + EnvironmentSettingsFileName);
  for (const TEnvironmentTextKey& key : EnvironmentTextKeys()) ini.WriteString(key.Section, key.Key, s.*key.Member);
  ini.Save();
  EnvironmentSettings = s;
  std::printf("Settings: %s (VMware tools in %s)\n", ini.FileName().c_str(), vmware.c_str());
}

void SetupDatabase() {
  std::string database = UserAppSupportPath + DatabaseFileName;
  if (!FileExists(database)) {
    std::string templateDatabase = AppLibraryPath + DatabaseFileName;
    if (!FileExists(templateDatabase)) throw EInOutError("File " + templateDatabase + " does not exist.");
    CopyFileToFolder(templateDatabase, UserAppSupportPath);
    WriteToLog("Setup a new database at " + UserAppSupportPath + ".");
  }
  TAppDB::initSQLDatabaseObject();
  TAppDB::connectToSQLDatabase();
  int32_t version = TAppDB::SQLDatabaseVersion();
  if (version != RequiredDatabaseVersion) TAppDB::UpdateSQLDatabase(version);
  std::string user = GetCurrentUserName();
  TAppDB::SystemSetUserID(user, "", user);
  std::printf("Database: %s (version %d)\n", database.c_str(), TAppDB::SQLDatabaseVersion());
}

// Bytes that differ from block to block, so that no layer below can take a
// shortcut on them.
void WriteDiskData(const std::string& path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> block(MiB / sizeof(uint64_t));
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint64_t written = 0; written < bytes && out; written += MiB) {
    for (uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(std::min<uint64_t>(MiB, bytes - written)));
  }
  if (!out.flush()) throw EFCreateError("Cannot write " + path);
}

std::string WriteSampleMachine(const std::string& folderOption, uint64_t diskMiB) {
  std::string folder = IncludeTrailingPathDelimiter(CanonicalVolume(folderOption));
  std::string name = ExtractFileName(ExcludeTrailingPathDelimiter(folder));
  if (!CreateFolderPath(folder)) throw EFCreateError("Cannot create " + folder);
  const uint64_t sectors = diskMiB * MiB / 512;
  WriteFileBytes(folder + name + ".vmx",
                 ".encoding = \"UTF-8\"\n"
                 "config.version = \"8\"\n"
                 "virtualHW.version = \"19\"\n"
                 "displayName = \"" + name + "\"\n"
                 "guestOS = \"other5xlinux-64\"\n"
                 "memsize = \"1024\"\n"
                 "numvcpus = \"1\"\n"
                 "nvram = \"" + name + ".nvram\"\n"
                 "uuid.bios = \"56 4d 11 22 33 44 55 66-77 88 99 aa bb cc dd ee\"\n"
                 "nvme0.present = \"TRUE\"\n"
                 "nvme0:0.fileName = \"" + name + ".vmdk\"\n"
                 "nvme0:0.present = \"TRUE\"\n");
  WriteFileBytes(folder + name + ".vmdk",
                 "# Disk DescriptorFile\nversion=1\nencoding=\"UTF-8\"\nCID=fffffffe\nparentCID=ffffffff\n"
                 "createType=\"monolithicFlat\"\n\n# Extent description\nRW " + std::to_string(sectors) +
                 " FLAT \"" + name + "-flat.vmdk\" 0\n\n# The Disk Data Base\n#DDB\n\n"
                 "ddb.adapterType = \"lsilogic\"\nddb.virtualHWVersion = \"19\"\n");
  WriteDiskData(folder + name + "-flat.vmdk", diskMiB * MiB);
  WriteDiskData(folder + name + ".nvram", 8684);
  WriteFileBytes(folder + name + ".vmsd", "");
  WriteFileBytes(folder + "vmware.log", "Log for VMware Workstation\nVMX exit (0).\n");
  std::printf("Sample machine: %s%s.vmx (disk %llu MiB)\n", folder.c_str(), name.c_str(),
              static_cast<unsigned long long>(diskMiB));
  return folder + name + ".vmx";
}

void RegisterMachine(const std::string& vmx, bool shared) {
  TvmxHardwareData vm = TvmxHardware::Read(vmx);
  if (!vm.FileExists) throw EFOpenError("Unable to open the selected VM " + vmx);
  TAppDB::AddVirtualMachine(vm.UUIDBios, vmx, vm.DisplayName, shared, true);
  std::printf("Machine %d: %s\n", TAppDB::VMIDforVirtualMachineVmx(vmx), vmx.c_str());
}

void MarkTarget(const std::string& folderOption) {
  std::string volume = CanonicalVolume(folderOption);
  std::string base = IncludeTrailingPathDelimiter(volume) + ArchiveBaseFolder;
  if (!CreateFolderPath(base)) throw EFCreateError("Not able to create the backup folder " + base);
  TMountRecord target;
  target.mountPoint = volume;
  target.fileSystem = fsLinux;
  target.bLocal = true;
  target.bReadOnly = false;
  std::string drive = DrivePart(volume);
  for (const TMountEntry& mount : ReadMountTable())
    if (mount.MountPoint == drive) target.NodeName = mount.Source;
  WriteToLog("Adding mountpoint, " + volume + " as a Backup Target.");
  TAppDB::addBackupTarget(target);
  std::printf("Target: %s (default target %s)\n", volume.c_str(), TAppDB::readDefaultTarget().c_str());
}

int ReportLastArchive() {
  TAppDB::initSQLDatabaseObject();
  TAppDB::connectToSQLDatabase();
  TDBQuery newest(R"(SELECT MAX("ID") FROM "BackupArchive")");
  const int32_t ID = newest.Next() ? newest.Integer(0) : 0;
  const TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(ID);
  if (archive.ID <= 0) {
    std::printf("There is no archive yet.\n");
    return 2;
  }
  const TVMRecord vm = TAppDB::VMRecordforID(archive.VMID);
  std::printf("Archive %d of %s: %s (status %d), \"%s\"\n", archive.ID, vm.Vmx.c_str(),
              TAppDB::StatusRecordByID(archive.Status).Description.c_str(), archive.Status, archive.Info.c_str());
  std::printf("Folder: %s\n", archive.TargetPath.c_str());
  for (const TBackupArchiveDetailRecord& file : TAppDB::BackupArchiveDetailsList(archive.ID))
    std::printf("  %-28s %12s  md5 %s\n", file.FileName.c_str(), HumanReadableByteSize(file.FileSize).c_str(),
                file.Hash.empty() ? "-" : file.Hash.c_str());
  TAppDB::disconnectSQLDatabase();
  return archive.Status == 1 ? 0 : 2;
}

void Setup(const TOptions& options) {
  UseInstallationFolders();
  WriteEnvironmentSettings(VMwareFolder(options));
  TXRSettings::CreateDefaults();
  SetupDatabase();
  std::string vmx = Option(options, "vmx");
  if (!Option(options, "sample").empty()) {
    uint64_t diskMiB = 64;
    std::string disk = Option(options, "disk");
    if (!disk.empty() && !TryStrToUInt64(disk, diskMiB)) throw EConvertError("Not a size in MiB: " + disk);
    std::string sample = WriteSampleMachine(Option(options, "sample"), diskMiB);
    if (vmx.empty()) vmx = sample;
  }
  if (!vmx.empty()) RegisterMachine(vmx, IsSettingOn(Option(options, "shared")));
  if (!Option(options, "target").empty()) MarkTarget(Option(options, "target"));
  TAppDB::disconnectSQLDatabase();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const TOptions options = ReadOptions(argc, argv);
    if (!Option(options, "report").empty()) {
      UseInstallationFolders();
      return ReportLastArchive();
    }
    Setup(options);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brevaneSetup: %s: %s\n", ExceptionClassName(e).c_str(), e.what());
    return 1;
  }
}
