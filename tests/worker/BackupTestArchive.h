// A backup under way for the tests of the copy passes and the snapshots: a
// registered machine made from a fixture folder, its archive row, a job
// aimed at a target folder, our hash tool, and readers for the rows written.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/AppDB.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/iniReader.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Volumes.h"
#include "tests/support/MachineFixtures.h"
#include "tests/support/TestDatabase.h"

// One Log row as the tests compare it.
struct TRow {
  int32_t Process;
  int32_t Status;
  int32_t Level;
  std::string Text;
  bool operator==(const TRow&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const TRow& r) {
  return os << "{" << r.Process << "," << r.Status << "," << r.Level << ",\"" << r.Text << "\"}";
}

class BackupArchiveTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    EnvironmentSettings.windows_md5 = BuiltProgram("CertUtil");
    SetFreeSpaceMB(100000);
  }
  void TearDown() override {
    SetVolumeSpaceReader(nullptr);
    DatabaseTest::TearDown();
  }

  // Registers the machine and starts its archive and job.
  void UseMachine(const TFixtureMachine& made) {
    machine = made;
    TAppDB::AddVirtualMachine("56 4d 12 34", machine.Vmx, "Win10", false, false);
    job.sVmx = machine.Vmx;
    job.JobType = jtOnDemand;
    job.ScheduleType = stOnDemand;
    job.dtStart = Now();
    job.sTarget = install.Root + "target/";
    CreateFolderPath(job.sTarget);
    job.ArchiveID = TAppDB::AddBackupArchive(machine.Vmx, 0, 3, "/", job.sTarget, stOnDemand, 0, job.dtStart);
  }
  std::string Vms() const { return install.Root + "vms/"; }

  // The files of the machine's folder, as the backup job lists them.
  TStringList FolderFiles() const {
    TStringList files;
    for (const std::string& name : ListFolder(machine.Folder))
      if (FileExists(machine.Folder + name)) files.push_back(name);
    return files;
  }

  // Every volume answers with this much room (blocks of 1 MiB); a negative
  // value makes the volumes unreadable.
  static void SetFreeSpaceMB(int64_t mb) {
    SetVolumeSpaceReader([mb](const std::string&, TVolumeSpace& space) {
      if (mb < 0) return 5;  // EIO
      space.BlockSize = 1 << 20;
      space.Blocks = uint64_t(mb) + 1000;
      space.FreeBlocks = space.AvailableBlocks = uint64_t(mb);
      return 0;
    });
  }

  // The job's Log rows, oldest first.
  std::vector<TRow> Rows() const {
    std::vector<TRow> rows;
    for (const TArchiveLogRecord& r : TAppDB::LogArchiveDetailsList(job.ArchiveID))
      rows.insert(rows.begin(), TRow{r.Process, r.Status, r.Level, r.Description});
    return rows;
  }
  std::vector<TRow> RowsOfProcess(int32_t process) const {
    std::vector<TRow> rows;
    for (const TRow& r : Rows())
      if (r.Process == process) rows.push_back(r);
    return rows;
  }
  std::vector<std::string> DetailNames() const {
    std::vector<std::string> names;
    for (const TBackupArchiveDetailRecord& d : TAppDB::BackupArchiveDetailsList(job.ArchiveID))
      names.push_back(d.FileName);
    return names;
  }
  bool Logged(const std::string& line) const {
    for (const std::string& l : LoggedLines())
      if (l == line) return true;
    return false;
  }

  TFixtureMachine machine;
  TjobWorker job;
};
