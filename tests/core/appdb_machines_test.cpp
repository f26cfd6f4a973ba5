// Machines of the VirtualMachines table with their enciphered pass phrases,
// and the job events of the Log table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/AppDB.h"
#include "core/StoredSecrets.h"
#include "tests/support/TestDatabase.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Returns the first column of a query bound to one id as text, or "<no row>" when nothing matches.
std::string Text(const char* sql, int32_t id) {
  TDBQuery q(sql, id);
  return q.Next() ? q.Text(0) : "<no row>";
}

// Reads the first column of the first row as a 64-bit integer, which suits COUNT queries.
int64_t Count(const char* sql) {
  TDBQuery q(sql);
  q.Next();
  return q.Int64(0);
}

class MachinesTest : public DatabaseTest {
 protected:
  const std::string win10 = "/vms/Win10/Win10.vmx";
  const std::string ubuntu = "/vms/Ubuntu/Ubuntu.vmx";
};

}  // namespace

// Machines get VMIDs 1 and 2 in insertion order.
TEST_F(MachinesTest, AddingFindsMachinesByTheExactVmxText) {
  TAppDB::AddVirtualMachine("56 4d 12", win10, "Win10", false, false);
  TAppDB::AddVirtualMachine("56 4d 34", ubuntu, "Ubuntu", true, true);
  EXPECT_THAT(LoggedLines(), ElementsAre("Adding VM " + win10 + " to our database.",
                                         "Adding VM " + ubuntu + " to our database."));
  EXPECT_EQ(TAppDB::VMIDforVirtualMachineVmx(win10), 1);
  EXPECT_EQ(TAppDB::VMIDforVirtualMachineVmx(ubuntu), 2);
  // The lookup compares the exact text, so a different letter case, a trailing space, an empty
  // string or the folder alone all answer -1.
  for (const char* other : {"/vms/win10/Win10.vmx", "/vms/Win10/Win10.vmx ", "", "/vms/Win10"})
    EXPECT_EQ(TAppDB::VMIDforVirtualMachineVmx(other), -1) << other;

  TVMRecord vm = TAppDB::VMRecordforID(2);
  EXPECT_EQ(vm.VMID, 2);
  EXPECT_EQ(vm.UUIDBios, "56 4d 34");
  EXPECT_EQ(vm.Vmx, ubuntu);
  EXPECT_EQ(vm.Name, "Ubuntu");
  EXPECT_TRUE(vm.IsShared);
  EXPECT_EQ(vm.Comment, "");
  EXPECT_FALSE(vm.Deleted);
  EXPECT_EQ(LoggedLines().size(), 2u) << "lookups that find their row log nothing";
}

TEST_F(MachinesTest, AddingAKnownMachineUpdatesOnlyWhenAsked) {
  TAppDB::AddVirtualMachine("uuid-1", win10, "Win10", false, false);
  // Without the last flag, adding a known vmx changes nothing and logs nothing.
  TAppDB::AddVirtualMachine("uuid-2", win10, "Renamed", true, false);
  EXPECT_EQ(TAppDB::VMRecordforID(1).Name, "Win10");
  EXPECT_EQ(LoggedLines().size(), 1u);

  TAppDB::AddVirtualMachine("uuid-2", win10, "Renamed", true, true);
  TVMRecord vm = TAppDB::VMRecordforID(1);
  EXPECT_EQ(vm.Name, "Renamed");
  EXPECT_TRUE(vm.IsShared);
  EXPECT_EQ(vm.UUIDBios, "uuid-1") << "only the name and the shared flag are updated";
  EXPECT_EQ(LoggedLines().back(), "The VM " + win10 + " is already in our database, updating name.");
  // The update never adds a second row for the same vmx.
  EXPECT_EQ(Count(R"(SELECT COUNT(*) FROM "VirtualMachines")"), 1);
}

TEST_F(MachinesTest, UnknownMachinesAreLoggedAndAnsweredEmpty) {
  TVMRecord vm = TAppDB::VMRecordforID(7);
  EXPECT_EQ(vm.VMID, -1);
  EXPECT_EQ(vm.Vmx, "");
  EXPECT_EQ(vm.Name, "");
  EXPECT_FALSE(vm.IsShared);
  EXPECT_FALSE(vm.Deleted);
  EXPECT_EQ(TAppDB::PasswordVirtualMachineVmx(win10), "");
  EXPECT_FALSE(TAppDB::UpdateVirtualMachinePassword(win10, "secret"));
  EXPECT_EQ(TAppDB::VMIDforVirtualMachineVmx(win10), -1);
  // Of the three vmx lookups, only one adds a log line.
  EXPECT_THAT(LoggedLines(),
              ElementsAre("Unable to find ID for 7 in VMRecordforID", "Unable to find for " + win10 + " in VMforID"));
}

TEST_F(MachinesTest, PassPhrasesAreStoredEncipheredUnderTheVmid) {
  // The user set here feeds the password under which pass phrases are enciphered.
  TAppDB::SystemSetUserID("alice", "users", "Alice");
  TAppDB::AddVirtualMachine("u1", ubuntu, "Ubuntu", false, false);
  TAppDB::AddVirtualMachine("u2", win10, "Win10", false, false);
  // A machine that never had a phrase answers the column default "0".
  EXPECT_EQ(TAppDB::PasswordVirtualMachineVmx(win10), "0") << "the column default of a machine without a phrase";

  const std::string phrase = "s\xC3\xA9same ouvre-toi";
  EXPECT_TRUE(TAppDB::UpdateVirtualMachinePassword(win10, phrase));
  EXPECT_EQ(LoggedLines().back(), "The VM " + win10 + " was located.");
  std::string stored = Text(R"(SELECT "PassPhrase" FROM "VirtualMachines" WHERE "VMID"=?)", 2);
  // The stored text starts with "001," and does not contain the plain phrase.
  EXPECT_TRUE(stored.starts_with("001,")) << stored;
  EXPECT_EQ(stored.find("ouvre"), std::string::npos);
  EXPECT_EQ(TAppDB::PasswordVirtualMachineVmx(win10), phrase);
  EXPECT_EQ(TAppDB::PasswordVirtualMachineVmx(ubuntu), "0");

  // The record value is the VMID in decimal, nothing else.
  EXPECT_EQ(DecipherStoredSecret(stored, StoredSecretPassword("alice", "2")), phrase);
  EXPECT_NE(DecipherStoredSecret(stored, StoredSecretPassword("alice", "02")), phrase);

  EXPECT_TRUE(TAppDB::UpdateVirtualMachinePassword(win10, ""));
  // An empty phrase is stored as just "001," and reads back as empty.
  EXPECT_EQ(Text(R"(SELECT "PassPhrase" FROM "VirtualMachines" WHERE "VMID"=?)", 2), "001,");
  EXPECT_EQ(TAppDB::PasswordVirtualMachineVmx(win10), "");
}

TEST_F(MachinesTest, DetailListRunsFromVmidOneToTheFirstGap) {
  EXPECT_THAT(TAppDB::VMDetailList(), IsEmpty());
  // Four machines get VMIDs 1 to 4.
  for (const char* vmx : {"/vms/a.vmx", "/vms/b.vmx", "/vms/c.vmx", "/vms/d.vmx"})
    TAppDB::AddVirtualMachine("", vmx, vmx, false, false);
  TDBQuery(R"(UPDATE "VirtualMachines" SET "Deleted"='Y', "Comment"='old' WHERE "VMID"=2)").Execute();

  TVMDetailList list = TAppDB::VMDetailList();
  ASSERT_EQ(list.size(), 4u);
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].VMID, static_cast<int32_t>(i) + 1);
  EXPECT_EQ(list[1].Vmx, "/vms/b.vmx");
  // Deleted machines are still listed, together with their comment.
  EXPECT_TRUE(list[1].Deleted);
  EXPECT_EQ(list[1].Comment, "old");

  TDBQuery(R"(DELETE FROM "VirtualMachines" WHERE "VMID"=3)").Execute();
  // Removing VMID 3 ends the walk after VMID 2, so VMID 4 is not listed.
  EXPECT_EQ(TAppDB::VMDetailList().size(), 2u);
  TDBQuery(R"(DELETE FROM "VirtualMachines" WHERE "VMID"=1)").Execute();
  EXPECT_THAT(TAppDB::VMDetailList(), IsEmpty());
}

// A fixture that adds one machine, VMID 1, and fixes the clock, so log rows carry a known time.
class LogRowsTest : public MachinesTest {
 protected:
  void SetUp() override {
    MachinesTest::SetUp();
    TAppDB::AddVirtualMachine("", win10, "Win10", false, false);
    SetClock([this] { return now; });
  }
  TDateTime now = TDateTime::Encode(2024, 3, 5, 14, 7, 9, 42);
};

TEST_F(LogRowsTest, WriteLogAppendsARowAndOptionallyATextLine) {
  // The arguments are the archive 12, the machine, the process 5, the status 1, the level 1 and
  // the text, and the final flag also writes that text as a log line.
  TAppDB::WriteLog(12, win10, 5, 1, 1, "Copied Win10.vmdk", true);
  TAppDB::WriteLog(12, win10, 8, 2, 0, "Job failed", false);
  // An empty text still adds a row but no log line.
  TAppDB::WriteLog(12, win10, 1, 1, 0, "", true);
  // An unknown machine adds only an error line and no row.
  TAppDB::WriteLog(12, "/vms/unknown.vmx", 1, 1, 0, "Never written", true);
  EXPECT_THAT(LoggedLines(), ElementsAre("Adding VM " + win10 + " to our database.", "Copied Win10.vmdk",
                                         "Unable to find ID for /vms/unknown.vmx in WriteLog"));

  TArchiveLogList rows = TAppDB::LogArchiveDetailsList(12);
  ASSERT_EQ(rows.size(), 3u);
  // Rows come newest first, so the first one written is the last in the list.
  EXPECT_EQ(rows[0].Description, "") << "newest first";
  EXPECT_EQ(rows[1].Description, "Job failed");
  const TArchiveLogRecord& first = rows[2];
  EXPECT_EQ(first.ID, 1);
  EXPECT_EQ(first.BackupDateTime, "2024-03-05T14:07:09.042");
  EXPECT_EQ(first.VMID, 1);
  EXPECT_EQ(first.Process, 5);
  EXPECT_EQ(first.Status, 1);
  EXPECT_EQ(first.Level, 1);
  EXPECT_EQ(first.Description, "Copied Win10.vmdk");
  EXPECT_FALSE(first.Deleted);
  EXPECT_EQ(first.DeletedDateTime, "");
  EXPECT_THAT(TAppDB::LogArchiveDetailsList(13), IsEmpty());
}

TEST_F(LogRowsTest, MarkLogDeletedOnlyForTheRowsOwnArchive) {
  TAppDB::WriteLog(12, win10, 6, 1, 1, "Deleted file", false);
  now = IncMinute(now, 5);
  // The row belongs to archive 12, so naming archive 13 only logs a mismatch. Row 2 does not
  // exist.
  TAppDB::markLogDeleted(1, 13);
  TAppDB::markLogDeleted(2, 12);
  EXPECT_FALSE(TAppDB::LogArchiveDetailsList(12)[0].Deleted);

  TAppDB::markLogDeleted(1, 12);
  TArchiveLogRecord row = TAppDB::LogArchiveDetailsList(12)[0];
  EXPECT_TRUE(row.Deleted);
  // The delete time is the advanced clock, 5 minutes after the row was written.
  EXPECT_EQ(row.DeletedDateTime, "2024-03-05T14:12:09.042");
  auto lines = LoggedLines();
  // Skipping the first line drops the machine insert from SetUp.
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()),
              ElementsAre("The Log entry 1 is found, but the archiveID 13 did not match, markLogDeleted.",
                          "The Log entry 2;12 is not found in our database, markLogDeleted."));
}
