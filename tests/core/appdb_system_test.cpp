// The one-row System table: identity, counters, window size, the current and
// the last job, the default target and the e-mail settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/AppDB.h"
#include "platform/Exceptions.h"
#include "tests/support/TestDatabase.h"

namespace {

// Returns column 0 of the first row, or "<no row>", so that a missing row can be told apart from
// empty text.
std::string SystemText(const char* sql) {
  TDBQuery q(sql);
  return q.Next() ? q.Text(0) : "<no row>";
}

using SystemRowTest = DatabaseTest;

}  // namespace

TEST_F(SystemRowTest, FormSizeIsStoredOnlyWhenBothSidesArePositive) {
  // 1024x768 is stored. Each later pair has a side of zero or less, so the whole pair is ignored,
  // including its positive side.
  TAppDB::SystemSetFormSize(1024, 768);
  for (auto [w, h] : {std::pair{0, 700}, {800, -1}, {-3, -3}}) TAppDB::SystemSetFormSize(w, h);
  EXPECT_EQ(TAppDB::SystemGetFormSize().Width, 1024);
  EXPECT_EQ(TAppDB::SystemGetFormSize().Height, 768);

  // A negative Width written straight into the table reads back as 0, while Height is unaffected.
  TDBQuery(R"(UPDATE "System" SET "Width"=-5)").Execute();
  EXPECT_EQ(TAppDB::SystemGetFormSize().Width, 0);
  EXPECT_EQ(TAppDB::SystemGetFormSize().Height, 768);
}

TEST_F(SystemRowTest, UserIdAndCounters) {
  TAppDB::SystemSetUserID("alice", "users", "Alice Example");
  // An empty user ID makes the whole call do nothing: group and full name keep their earlier
  // values too.
  TAppDB::SystemSetUserID("", "staff", "Somebody Else");
  EXPECT_EQ(TAppDB::SystemGetUserID(), "alice");
  EXPECT_EQ(SystemText(R"(SELECT "DefaultGroup" || '|' || "FullName" FROM "System")"), "users|Alice Example");

  // Negative counter values are ignored, but 0 is stored.
  TAppDB::setLastScheduleID(12);
  TAppDB::setLastScheduleID(-1);
  EXPECT_EQ(TAppDB::readLastScheduleID(), 12);
  TAppDB::setLastJobID(5);
  TAppDB::setLastJobID(-1);
  EXPECT_EQ(TAppDB::readLastJobID(), 5);
  TAppDB::setLastJobID(0);
  EXPECT_EQ(TAppDB::readLastJobID(), 0);
}

TEST_F(SystemRowTest, CurrentJobKeepsItsStartTimeToTheMillisecond) {
  TDateTime start = TDateTime::Encode(2024, 3, 5, 14, 7, 9, 42);
  // The clock is fixed, so the start time recorded by updateCurrentJob is known exactly.
  SetClock([&] { return start; });
  // Progress is set before the job starts, and starting the job does not reset it.
  TAppDB::updateCurrentJobProgress(37);
  TAppDB::updateCurrentJob(true, 12, "/vms/Win10/Win10.vmx", jtRestore);

  TJobStatus job = TAppDB::readCurrentJob();
  EXPECT_TRUE(job.JobActive);
  EXPECT_EQ(job.JobArchiveID, 12);
  EXPECT_EQ(job.JobVmx, "/vms/Win10/Win10.vmx");
  // The start time is stored as UTC ISO 8601 with three-digit milliseconds, and it parses back to
  // the same instant.
  EXPECT_EQ(job.JobStartTime, "2024-03-05T14:07:09.042Z");
  EXPECT_EQ(ISO8601ToDate(job.JobStartTime), start);
  EXPECT_EQ(job.JobType, jtRestore);
  EXPECT_EQ(job.JobProgress, 37);
  EXPECT_FALSE(job.JobCancelled);

  // Ending a job clears the archive ID, the Vmx, the start time and the type, and stores 'N' for
  // active.
  TAppDB::updateCurrentJob(false, 0, "", jtUndefined);
  job = TAppDB::readCurrentJob();
  EXPECT_FALSE(job.JobActive);
  EXPECT_EQ(job.JobArchiveID, 0);
  EXPECT_EQ(job.JobVmx, "");
  EXPECT_EQ(job.JobStartTime, "");
  EXPECT_EQ(job.JobType, jtUndefined);
  EXPECT_EQ(job.JobProgress, 37) << "the end of a job leaves the progress alone";
  EXPECT_EQ(SystemText(R"(SELECT "currentJobActive" FROM "System")"), "N");
}

TEST_F(SystemRowTest, LastBackupStatusAndDefaultTarget) {
  TDateTime end = TDateTime::Encode(2023, 12, 31, 23, 59, 59, 999);
  TAppDB::updateLastBackupStatus(true, end, "Win10");
  TLastJob last = TAppDB::readLastBackupStatus();
  EXPECT_TRUE(last.JobOK);
  EXPECT_EQ(last.JobTime, "2023-12-31T23:59:59.999Z");
  EXPECT_EQ(ISO8601ToDate(last.JobTime), end);
  EXPECT_EQ(last.JobName, "Win10");
  TAppDB::updateLastBackupStatus(false, end, "Win10");
  EXPECT_FALSE(TAppDB::readLastBackupStatus().JobOK);

  // The target is stored with its trailing blank as given, but readDefaultTarget returns it
  // trimmed.
  TAppDB::setDefaultTarget("/media/backup ");
  EXPECT_EQ(SystemText(R"(SELECT "defaultTarget" FROM "System")"), "/media/backup ");
  EXPECT_EQ(TAppDB::readDefaultTarget(), "/media/backup");
}

TEST_F(SystemRowTest, EmailSettingsRoundTripWithAnEncipheredPassword) {
  TAppDB::SystemSetUserID("alice", "users", "Alice");
  TEmailSettingsItem written;
  written.senderName = "Brevane";
  written.senderAddress = "backup@example.org";
  written.recipientName = "Alice";
  written.recipientAddress = "alice@example.org";
  written.smtpServer = "smtp.example.org";
  written.smtpServerPort = 587;
  written.smtpServerEncryption = smtpTLS;
  written.smtpLoginID = "alice@example.org";
  // The password contains non-ASCII bytes and a blank, so the round trip must keep both.
  written.smtpPassword = "p\xC3\xA4ss w0rd";
  written.emailOnSuccess = true;
  written.emailSuccess = "Backup OK";
  written.emailOnFail = false;
  written.emailFail = "Backup failed";
  written.emailOnWarning = true;
  written.emailWarning = "Backup warning";
  TAppDB::updateEmailSettings(written);

  TEmailSettingsItem read = TAppDB::readEmailSettings();
  EXPECT_EQ(read.senderName, written.senderName);
  EXPECT_EQ(read.senderAddress, written.senderAddress);
  EXPECT_EQ(read.recipientName, written.recipientName);
  EXPECT_EQ(read.recipientAddress, written.recipientAddress);
  EXPECT_EQ(read.smtpServer, written.smtpServer);
  EXPECT_EQ(read.smtpServerPort, 587);
  EXPECT_EQ(read.smtpServerEncryption, smtpTLS);
  EXPECT_EQ(read.smtpLoginID, written.smtpLoginID);
  EXPECT_EQ(read.smtpPassword, written.smtpPassword);
  EXPECT_TRUE(read.emailOnSuccess);
  EXPECT_EQ(read.emailSuccess, written.emailSuccess);
  EXPECT_FALSE(read.emailOnFail);
  EXPECT_EQ(read.emailFail, written.emailFail);
  EXPECT_TRUE(read.emailOnWarning);
  EXPECT_EQ(read.emailWarning, written.emailWarning);

  // The switches are stored as Y or N, and the encryption setting as its number.
  EXPECT_EQ(SystemText(R"(SELECT "emailOnSuccess" || "emailOnFail" || "smtpServerEncryption" FROM "System")"), "YN1");
  // The stored password carries the "001," prefix and does not contain the plain text.
  std::string stored = SystemText(R"(SELECT "smtpPassword" FROM "System")");
  EXPECT_TRUE(stored.starts_with("001,")) << stored;
  EXPECT_EQ(stored.find("w0rd"), std::string::npos);
}

TEST_F(SystemRowTest, EmailSwitchesReadTAndYOnly) {
  struct Case {
    const char* stored;
    bool on;
  };
  // After trimming, only a single Y or T, in either case, reads as on. Longer words such as "yes"
  // or "true" read as off, as does empty text.
  const Case cases[] = {{"Y", true},      {" y", true},    {"T", true},  {"t ", true}, {"yes", false},
                        {" yes ", false}, {"true", false}, {"N", false}, {"", false}};
  for (const auto& c : cases) {
    TDBQuery(R"(UPDATE "System" SET "emailOnSuccess"=?, "emailOnFail"=?, "emailOnWarning"=?)", c.stored, c.stored,
             c.stored)
        .Execute();
    TEmailSettingsItem email = TAppDB::readEmailSettings();
    EXPECT_EQ(email.emailOnSuccess, c.on) << '"' << c.stored << '"';
    EXPECT_EQ(email.emailOnFail, c.on) << '"' << c.stored << '"';
    EXPECT_EQ(email.emailOnWarning, c.on) << '"' << c.stored << '"';
  }
}

TEST_F(SystemRowTest, APlainStoredPasswordReadsUnchangedAndIsEncipheredOnTheNextSave) {
  // A password stored without the "001," prefix is read back as written.
  TDBQuery(R"(UPDATE "System" SET "smtpLoginID"='mailer', "smtpPassword"='plain secret')").Execute();
  TEmailSettingsItem email = TAppDB::readEmailSettings();
  EXPECT_EQ(email.smtpPassword, "plain secret");

  // Saving the settings unchanged enciphers that password, and it still reads back the same.
  TAppDB::updateEmailSettings(email);
  EXPECT_TRUE(SystemText(R"(SELECT "smtpPassword" FROM "System")").starts_with("001,"));
  EXPECT_EQ(TAppDB::readEmailSettings().smtpPassword, "plain secret");
}

TEST_F(SystemRowTest, WithoutASystemRowWritersDoNothingAndReadersAnswerEmpty) {
  TAppDB::SystemSetUserID("alice", "users", "Alice");
  TAppDB::setDefaultTarget("/media/backup");
  // After the row is deleted, every writer below must leave the table empty: none of them inserts
  // a row.
  TDBQuery(R"(DELETE FROM "System")").Execute();

  TAppDB::SystemSetDatabaseVersion(7);
  TAppDB::SystemSetUserID("bob", "users", "Bob");
  TAppDB::SystemSetFormSize(800, 600);
  TAppDB::updateCurrentJob(true, 3, "/vms/a.vmx", jtBackup);
  TAppDB::updateCurrentJobProgress(50);
  TAppDB::updateLastBackupStatus(true, Now(), "a");
  TAppDB::setLastScheduleID(4);
  TAppDB::setLastJobID(4);
  TAppDB::setDefaultTarget("/media/other");
  TAppDB::updateEmailSettings(TEmailSettingsItem{});
  EXPECT_EQ(SystemText(R"(SELECT COUNT(*) FROM "System")"), "0");

  // The readers then return empty text, zero or false instead of throwing.
  EXPECT_EQ(TAppDB::SystemGetUserID(), "");
  EXPECT_EQ(TAppDB::SystemGetFormSize().Width, 0);
  EXPECT_FALSE(TAppDB::readCurrentJob().JobActive);
  EXPECT_EQ(TAppDB::readCurrentJob().JobVmx, "");
  EXPECT_EQ(TAppDB::readLastBackupStatus().JobTime, "");
  EXPECT_EQ(TAppDB::readLastScheduleID(), 0);
  EXPECT_EQ(TAppDB::readLastJobID(), 0);
  EXPECT_EQ(TAppDB::readDefaultTarget(), "");
  EXPECT_EQ(TAppDB::readEmailSettings().smtpServer, "");
}

TEST(ISO8601Test, ReadsStampsWithoutShiftingTheClockTime) {
  TDateTime t = TDateTime::Encode(2024, 3, 5, 14, 7, 9, 42);
  TDateTime whole = TDateTime::Encode(2024, 3, 5, 14, 7, 9);
  struct Case {
    const char* text;
    TDateTime expected;
  };
  // An offset or Z after the time is accepted but does not shift the clock time: "+01:00" and
  // "-0500" give the same time as Z or no suffix. Fractions are optional.
  const Case cases[] = {{"2024-03-05T14:07:09.042Z", t},      {"2024-03-05T14:07:09.042", t},
                        {"2024-03-05T14:07:09.042+01:00", t}, {"2024-03-05T14:07:09-0500", whole},
                        {"2024-03-05T14:07:09Z", whole},      {"2024-03-05T14:07:09", whole}};
  for (const auto& c : cases) EXPECT_EQ(ISO8601ToDate(c.text), c.expected) << c.text;
  // Output always ends in Z and carries three-digit milliseconds.
  EXPECT_EQ(DateToISO8601(t), "2024-03-05T14:07:09.042Z");
  // A date alone, month 13, a one-digit fraction, empty text and free text are all rejected with
  // EConvertError.
  for (const char* bad : {"", "2024-03-05", "2024-13-05T14:07:09", "2024-03-05T14:07:09.4Z", "yesterday"})
    EXPECT_THROW(ISO8601ToDate(bad), EConvertError) << bad;
}
