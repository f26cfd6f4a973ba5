// A worker's database for tests: machines, archive rows and queue rows on a
// real "zefa.db", a fixed clock and a sleeper that only records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/AppDB.h"
#include "core/MountRecords.h"
#include "core/WinNetAPI.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/support/FakeShareConnector.h"
#include "tests/support/TestDatabase.h"

// One Log row as a job writes it.
struct TLogRow {
  int32_t ArchiveID, Process, Status, Level;
  std::string Description;
  bool operator==(const TLogRow&) const = default;
};

inline void PrintTo(const TLogRow& r, std::ostream* os) {
  *os << "{archive " << r.ArchiveID << ", process " << r.Process << ", status " << r.Status << ", level "
      << r.Level << ", \"" << r.Description << "\"}";
}

class WorkerDatabaseTest : public DatabaseTest {
 protected:
  const TDateTime now = TDateTime::Encode(2024, 3, 5, 14, 7, 9, 42);
  // A moment at which queued rows are due.
  const TDateTime due = IncMinute(now, -1);
  std::vector<int64_t> sleeps;

  void SetUp() override {
    DatabaseTest::SetUp();
    SetClock([this] { return now; });
    SetSleeper([this](int64_t ms) { sleeps.push_back(ms); });
  }

  static int32_t AddMachine(const std::string& vmx, const std::string& name) {
    TAppDB::AddVirtualMachine("uuid " + name, vmx, name, false, false);
    return TAppDB::VMIDforVirtualMachineVmx(vmx);
  }

  int32_t AddArchive(const std::string& vmx, int32_t scheduleID = 0) const {
    return TAppDB::AddBackupArchive(vmx, scheduleID, 3, "/mnt/backup", "", stOnDemand, 0, now);
  }

  // A share target with its archive folder, the share made to ask for
  // "secret"; the target's stored password may differ, so that tests can
  // refuse the connection and then mend it.
  static TMountRecord AddShareTarget(const std::shared_ptr<TFakeShareConnector>& share, const std::string& folder,
                                     const std::string& password) {
    share->AddShare(folder, "secret");
    SetShareConnector(share);
    CreateFolderPath(folder + "/Brevane/Archive");
    TMountRecord target;
    target.mountPoint = folder;
    target.bLocal = false;
    target.UserName = "backup";
    target.Password = password;
    TAppDB::addBackupTarget(target);
    return target;
  }

  static std::vector<int32_t> QueueIDs() {
    std::vector<int32_t> IDs;
    TDBQuery q(R"(SELECT "ID" FROM "WorkQueue" ORDER BY "ID")");
    while (q.Next()) IDs.push_back(q.Integer(0));
    return IDs;
  }

  // The Log rows of a machine, oldest first.
  static std::vector<TLogRow> LogRows(const std::string& vmx) {
    std::vector<TLogRow> rows;
    TDBQuery q(R"(SELECT "ArchiveID", "Process", "Status", "Level", "Description" FROM "Log" WHERE "VMID"=? )"
               R"(ORDER BY "ID")",
               TAppDB::VMIDforVirtualMachineVmx(vmx));
    while (q.Next()) rows.push_back({q.Integer(0), q.Integer(1), q.Integer(2), q.Integer(3), q.Text(4)});
    return rows;
  }
};
