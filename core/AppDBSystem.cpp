/*
 * Reads and writes settings kept in the first row of the System table: the database version, the
 * default user, the window size, the current and last job, the schedule and job counters, the
 * default target and the e-mail settings. Each setter is an UPDATE limited to the row with the
 * lowest rowid. Each getter reads that same row. With no row, setters change nothing and getters
 * return a default-constructed record, an empty text or 0. The SMTP password goes through
 * EncryptStoredText together with the login ID, and reading passes the stored login ID back to
 * DecryptStoredText.
 */
#include <algorithm>
#include <string>

#include "core/AppDB.h"
#include "platform/Text.h"

// Writers edit the first row of System; without a row they change nothing.
#define FIRST_SYSTEM_ROW R"( WHERE rowid=(SELECT MIN(rowid) FROM "System"))"
// Readers read the first row; without a row they answer their empty value.
#define FROM_FIRST_SYSTEM_ROW R"( FROM "System" ORDER BY rowid LIMIT 1)"

namespace {

// The e-mail switches also accept "t" and blanks around the letter.
bool EmailSwitch(const std::string& text) {
  // Trims, then lowercases, so " Y " and "T" both read as on; any other text, including an empty
  // one, reads as off.
  std::string s = LowerCase(Trim(text));
  return s == "t" || s == "y";
}

}  // namespace

void TAppDB::SystemSetDatabaseVersion(int32_t iVersion) {
  TDBQuery(R"(UPDATE "System" SET "DatabaseVersion"=?)" FIRST_SYSTEM_ROW, iVersion).Execute();
}

void TAppDB::SystemSetUserID(const std::string& UserID, const std::string& Group, const std::string& FullName) {
  // An empty user ID skips the write, so the stored user, group and full name stay as they were
  // instead of being cleared.
  if (UserID.empty()) return;
  TDBQuery(R"(UPDATE "System" SET "DefaultUserID"=?, "DefaultGroup"=?, "FullName"=?)" FIRST_SYSTEM_ROW, UserID,
           Group, FullName)
      .Execute();
}

std::string TAppDB::SystemGetUserID() {
  TDBQuery q(R"(SELECT "DefaultUserID")" FROM_FIRST_SYSTEM_ROW);
  // With no System row the user ID reads as an empty text; unlike readDefaultTarget, the stored
  // text is not trimmed.
  return q.Next() ? q.Text(0) : "";
}

void TAppDB::SystemSetFormSize(int32_t Width, int32_t Height) {
  // One non-positive dimension skips the whole write, so a size of 0 by 600 keeps both stored
  // values.
  if (Width <= 0 || Height <= 0) return;
  TDBQuery(R"(UPDATE "System" SET "Width"=?, "Height"=?)" FIRST_SYSTEM_ROW, Width, Height).Execute();
}

TFormSizeRecord TAppDB::SystemGetFormSize() {
  TFormSizeRecord size;
  TDBQuery q(R"(SELECT "Width", "Height")" FROM_FIRST_SYSTEM_ROW);
  if (q.Next()) {
    // Negative stored sizes read as 0; with no row both fields keep the defaults of
    // TFormSizeRecord.
    size.Width = std::max(q.Integer(0), 0);
    size.Height = std::max(q.Integer(1), 0);
  }
  return size;
}

void TAppDB::updateCurrentJob(bool bActive, int32_t ArchiveID, const std::string& sVmx, TJobType eJobType) {
  // An inactive job stores an empty start time; an active one stores the current time as
  // DateToISO8601 writes it, with a trailing "Z".
  std::string startTime = bActive ? DateToISO8601(Now()) : "";
  TDBQuery(R"(UPDATE "System" SET "currentJobActive"=?, "currentJobArchiveID"=?, "currentJobVmx"=?, )"
           R"("currentJobStartTime"=?, "currentJobType"=?)" FIRST_SYSTEM_ROW,
           bActive, ArchiveID, sVmx, startTime, eJobType)
      .Execute();
}

// Only the progress column changes; the other current-job columns keep what updateCurrentJob last
// wrote.
void TAppDB::updateCurrentJobProgress(int32_t iProgress) {
  TDBQuery(R"(UPDATE "System" SET "currentJobProgress"=?)" FIRST_SYSTEM_ROW, iProgress).Execute();
}

// The YN columns are read as flags; with no row the returned TJobStatus keeps all its defaults.
TJobStatus TAppDB::readCurrentJob() {
  TJobStatus job;
  TDBQuery q(R"(SELECT "currentJobActive", "currentJobArchiveID", "currentJobVmx", "currentJobStartTime", )"
             R"("currentJobType", "currentJobProgress", "currentJobCancelled")" FROM_FIRST_SYSTEM_ROW);
  if (q.Next()) {
    job.JobActive = q.YN(0);
    job.JobArchiveID = q.Integer(1);
    job.JobVmx = q.Text(2);
    job.JobStartTime = q.Text(3);
    job.JobType = static_cast<TJobType>(q.Integer(4));
    job.JobProgress = q.Integer(5);
    job.JobCancelled = q.YN(6);
  }
  return job;
}

void TAppDB::updateLastBackupStatus(bool bJobOK, TDateTime dJobTime, const std::string& sJobName) {
  // The job time is stored as ISO 8601 text, and readLastBackupStatus hands it back as that text
  // without parsing it.
  TDBQuery(R"(UPDATE "System" SET "lastJobOK"=?, "lastJobTime"=?, "lastJobName"=?)" FIRST_SYSTEM_ROW, bJobOK,
           DateToISO8601(dJobTime), sJobName)
      .Execute();
}

TLastJob TAppDB::readLastBackupStatus() {
  TLastJob last;
  TDBQuery q(R"(SELECT "lastJobOK", "lastJobTime", "lastJobName")" FROM_FIRST_SYSTEM_ROW);
  if (q.Next()) {
    last.JobOK = q.YN(0);
    last.JobTime = q.Text(1);
    last.JobName = q.Text(2);
  }
  return last;
}

void TAppDB::setLastScheduleID(int32_t ID) {
  // Only -1 is skipped, keeping the stored counter; 0 and other negative values are written as
  // given.
  if (ID == -1) return;
  TDBQuery(R"(UPDATE "System" SET "ScheduleLastID"=?)" FIRST_SYSTEM_ROW, ID).Execute();
}

int32_t TAppDB::readLastScheduleID() {
  TDBQuery q(R"(SELECT "ScheduleLastID")" FROM_FIRST_SYSTEM_ROW);
  // With no System row the counter reads as 0.
  return q.Next() ? q.Integer(0) : 0;
}

void TAppDB::setLastJobID(int32_t ID) {
  if (ID == -1) return;
  TDBQuery(R"(UPDATE "System" SET "JobLastID"=?)" FIRST_SYSTEM_ROW, ID).Execute();
}

int32_t TAppDB::readLastJobID() {
  TDBQuery q(R"(SELECT "JobLastID")" FROM_FIRST_SYSTEM_ROW);
  return q.Next() ? q.Integer(0) : 0;
}

void TAppDB::setDefaultTarget(const std::string& sTarget) {
  TDBQuery(R"(UPDATE "System" SET "defaultTarget"=?)" FIRST_SYSTEM_ROW, sTarget).Execute();
}

std::string TAppDB::readDefaultTarget() {
  TDBQuery q(R"(SELECT "defaultTarget")" FROM_FIRST_SYSTEM_ROW);
  // Blanks around the stored target are dropped on reading, so " /mnt/a " comes back as "/mnt/a".
  return q.Next() ? Trim(q.Text(0)) : "";
}

void TAppDB::updateEmailSettings(const TEmailSettingsItem& email) {
  // The password is encrypted with the login ID that is written in the same statement, so the
  // stored login always matches the one DecryptStoredText is given when reading back.
  TDBQuery(R"(UPDATE "System" SET "senderName"=?, "senderAddress"=?, "recipientName"=?, "recipientAddress"=?, )"
           R"("smtpServer"=?, "smtpServerPort"=?, "smtpServerEncryption"=?, "smtpLoginID"=?, "smtpPassword"=?, )"
           R"("emailOnSuccess"=?, "emailSuccess"=?, "emailOnFail"=?, "emailFail"=?, "emailOnWarning"=?, )"
           R"("emailWarning"=?)" FIRST_SYSTEM_ROW,
           email.senderName, email.senderAddress, email.recipientName, email.recipientAddress, email.smtpServer,
           email.smtpServerPort, email.smtpServerEncryption, email.smtpLoginID,
           EncryptStoredText(email.smtpPassword, email.smtpLoginID), email.emailOnSuccess, email.emailSuccess,
           email.emailOnFail, email.emailFail, email.emailOnWarning, email.emailWarning)
      .Execute();
}

TEmailSettingsItem TAppDB::readEmailSettings() {
  TEmailSettingsItem email;
  TDBQuery q(R"(SELECT "senderName", "senderAddress", "recipientName", "recipientAddress", "smtpServer", )"
             R"("smtpServerPort", "smtpServerEncryption", "smtpLoginID", "smtpPassword", "emailOnSuccess", )"
             R"("emailSuccess", "emailOnFail", "emailFail", "emailOnWarning", "emailWarning")" FROM_FIRST_SYSTEM_ROW);
  // Without a row the default record is returned as it is, and nothing is decrypted.
  if (!q.Next()) return email;
  email.senderName = q.Text(0);
  email.senderAddress = q.Text(1);
  email.recipientName = q.Text(2);
  email.recipientAddress = q.Text(3);
  email.smtpServer = q.Text(4);
  email.smtpServerPort = q.Integer(5);
  email.smtpServerEncryption = static_cast<TSmtpEncryption>(q.Integer(6));
  email.smtpLoginID = q.Text(7);
  // The stored password is held until the end, because decrypting it needs the login ID from
  // column 7.
  std::string storedPassword = q.Text(8);
  email.emailOnSuccess = EmailSwitch(q.Text(9));
  email.emailSuccess = q.Text(10);
  email.emailOnFail = EmailSwitch(q.Text(11));
  email.emailFail = q.Text(12);
  email.emailOnWarning = EmailSwitch(q.Text(13));
  email.emailWarning = q.Text(14);
  email.smtpPassword = DecryptStoredText(storedPassword, email.smtpLoginID);
  return email;
}
