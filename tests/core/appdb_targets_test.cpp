// Backup targets: volumes and shares with their enciphered share passwords.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/AppDB.h"
#include "core/StoredSecrets.h"
#include "tests/support/TestDatabase.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Reads the Password column straight from the BackupTargets table, without TAppDB's deciphering,
// so tests can see the stored enciphered text. A missing row yields "<no row>" rather than an
// empty string.
std::string StoredPassword(const std::string& mountPoint) {
  TDBQuery q(R"(SELECT "Password" FROM "BackupTargets" WHERE "mountPoint"=?)", mountPoint);
  return q.Next() ? q.Text(0) : "<no row>";
}

// Builds a remote, writable Samba share record with every text field set, so a round trip through
// the database can compare each field against what was written.
TMountRecord Share(const std::string& mountPoint, const std::string& password) {
  TMountRecord m;
  m.NodeName = "nas-backup";
  m.fileSystem = fsSamba;
  m.options = "vers=3.0";
  m.bLocal = false;
  m.bReadOnly = false;
  m.mountPoint = mountPoint;
  m.unParsed = "//nas/backup";
  m.UserName = "backup";
  m.Password = password;
  m.Comment = "office NAS";
  return m;
}

class TargetsTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // Sets the user id "alice"; the deciphering check in the round-trip test shows the stored
    // password's key is built from this id together with the mount point.
    TAppDB::SystemSetUserID("alice", "users", "Alice");
  }
};

}  // namespace

TEST_F(TargetsTest, TheFirstTargetBecomesTheDefault) {
  EXPECT_FALSE(TAppDB::hasBackupTargets());
  TMountRecord usb;
  // The trailing slashes are expected to be dropped: the target is listed, made the default and
  // read back as "/media/usb".
  usb.mountPoint = "/media/usb//";
  usb.fileSystem = fsExFat;
  TAppDB::addBackupTarget(usb);
  TAppDB::addBackupTarget(Share("/mnt/nas", "pw"));
  EXPECT_TRUE(TAppDB::hasBackupTargets());
  EXPECT_THAT(TAppDB::readBackupTargets(), ElementsAre("/media/usb", "/mnt/nas"));
  EXPECT_EQ(TAppDB::readDefaultTarget(), "/media/usb");

  // A lookup with one trailing slash still finds the row stored under "/media/usb". Both flags are
  // expected to read back true for this record, whose flags were never assigned.
  TMountRecord read = TAppDB::MountRecordForMountPoint("/media/usb/");
  EXPECT_EQ(read.mountPoint, "/media/usb");
  EXPECT_EQ(read.fileSystem, fsExFat);
  EXPECT_TRUE(read.bLocal);
  EXPECT_TRUE(read.bReadOnly);
  TDBQuery q(R"(SELECT "fileSystem" FROM "BackupTargets" WHERE "mountPoint"='/media/usb')");
  ASSERT_TRUE(q.Next());
  EXPECT_EQ(q.Integer(0), 21) << "the file-system kind is stored as its ordinal";
}

TEST_F(TargetsTest, ShareRecordsRoundTripWithAnEncipheredPassword) {
  const std::string password = "p\xC3\xA4ss:w0rd";
  TAppDB::addBackupTarget(Share("/mnt/nas", password));
  std::string stored = StoredPassword("/mnt/nas");
  // An enciphered password carries the "001," prefix, and the plaintext must not appear anywhere
  // in the stored text.
  EXPECT_TRUE(stored.starts_with("001,")) << stored;
  EXPECT_EQ(stored.find("w0rd"), std::string::npos);
  // The record value of the secret is the canonical mount point.
  EXPECT_EQ(DecipherStoredSecret(stored, StoredSecretPassword("alice", "/mnt/nas")), password);

  TMountRecord read = TAppDB::MountRecordForMountPoint("/mnt/nas");
  TMountRecord written = Share("/mnt/nas", password);
  EXPECT_EQ(read.NodeName, written.NodeName);
  EXPECT_EQ(read.fileSystem, fsSamba);
  EXPECT_EQ(read.options, written.options);
  EXPECT_FALSE(read.bLocal);
  EXPECT_FALSE(read.bReadOnly);
  EXPECT_EQ(read.mountPoint, "/mnt/nas");
  EXPECT_EQ(read.unParsed, written.unParsed);
  EXPECT_EQ(read.UserName, "backup");
  EXPECT_EQ(read.Password, password);
  EXPECT_EQ(read.Comment, "office NAS");
  // A first insert writes nothing to the log, unlike the update in the next test.
  EXPECT_THAT(LoggedLines(), IsEmpty());
}

TEST_F(TargetsTest, AddingAKnownMountPointUpdatesItsRow) {
  TAppDB::addBackupTarget(Share("/mnt/nas", "old"));
  // The default is moved to a path that is not a target, so the test can show that re-adding
  // /mnt/nas does not reset it.
  TAppDB::setDefaultTarget("/media/usb");
  // The trailing slash still names the same mount point, so this add updates the existing row
  // instead of inserting a second one.
  TMountRecord changed = Share("/mnt/nas/", "new");
  changed.UserName = "admin";
  changed.bReadOnly = true;
  TAppDB::addBackupTarget(changed);

  EXPECT_THAT(TAppDB::readBackupTargets(), ElementsAre("/mnt/nas"));
  EXPECT_THAT(LoggedLines(), ElementsAre("The mountPoint /mnt/nas is already in our database, updating details."));
  TMountRecord read = TAppDB::MountRecordForMountPoint("/mnt/nas");
  EXPECT_EQ(read.UserName, "admin");
  EXPECT_EQ(read.Password, "new");
  EXPECT_TRUE(read.bReadOnly);
  // The new password is enciphered again on update, not stored as plain text.
  EXPECT_TRUE(StoredPassword("/mnt/nas").starts_with("001,"));
  EXPECT_EQ(TAppDB::readDefaultTarget(), "/media/usb") << "only the first target becomes the default";
}

TEST_F(TargetsTest, MissingTargetsAndTheColumnDefault) {
  TMountRecord none = TAppDB::MountRecordForMountPoint("/mnt/none");
  EXPECT_EQ(none.mountPoint, "");
  EXPECT_EQ(none.NodeName, "");
  EXPECT_EQ(none.fileSystem, fsUndefined);
  EXPECT_TRUE(none.bLocal);
  EXPECT_TRUE(none.bReadOnly);
  EXPECT_EQ(none.Password, "");

  // A row given only mountPoint and local shows the column defaults: Password reads "0" (a text
  // without the prefix is returned unchanged) and the read-only flag reads false.
  TDBQuery(R"(INSERT INTO "BackupTargets" ("mountPoint", "local") VALUES ('/media/old', 'Y'))").Execute();
  EXPECT_EQ(TAppDB::MountRecordForMountPoint("/media/old").Password, "0");
  EXPECT_FALSE(TAppDB::MountRecordForMountPoint("/media/old").bReadOnly);

  // Removing an unknown mount point writes an error line to the log; no exception reaches the
  // test.
  TAppDB::removeBackupTarget(Share("/mnt/none", ""));
  EXPECT_THAT(LoggedLines(),
              ElementsAre("Unable to delete record as could not find mountPoint for /mnt/none in removeBackupTarget"));
}

TEST_F(TargetsTest, RemovingATargetLeavesTheDefaultAlone) {
  TAppDB::addBackupTarget(Share("/mnt/nas", "pw"));
  TAppDB::addBackupTarget(Share("/mnt/other", "pw"));
  // The slash-suffixed path matches the stored row. The default still names /mnt/nas afterwards,
  // because removal never touches it.
  TAppDB::removeBackupTarget(Share("/mnt/nas/", ""));
  EXPECT_THAT(TAppDB::readBackupTargets(), ElementsAre("/mnt/other"));
  EXPECT_EQ(TAppDB::readDefaultTarget(), "/mnt/nas");
  TAppDB::removeBackupTarget(Share("/mnt/other", ""));
  // hasBackupTargets turns false once the last row is gone.
  EXPECT_FALSE(TAppDB::hasBackupTargets());
  EXPECT_THAT(LoggedLines(), IsEmpty());
}
