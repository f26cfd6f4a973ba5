// The result e-mail at the end of a backup job: which jobs mail, the subject
// and the text, and a mail that cannot go out, through a real SMTP server on
// 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "core/DiskFree.h"
#include "core/SmtpMail.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Volumes.h"
#include "tests/support/SmtpTestServer.h"
#include "tests/worker/WorkerFixture.h"
#include "worker/JobWorker.h"
#include "worker/ResultEmail.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The machine's .vmx path; its folder, /vms/Win10/, is what the body prints as the backup source
// path.
const std::string kVmx = "/vms/Win10/Win10.vmx";
const std::string kVolume = "/mnt/backup";
const std::string kTarget = "/mnt/backup/Brevane/Archive/host/1/Week/3/1/";
// Contains a space and is checked to never appear in the worker's log file, whether or not the
// mail goes out.
const std::string kPassword = "pa55 w0rd";
constexpr uint64_t GiB = uint64_t(1) << 30;

const std::string kDiskReport =
    "--------------------------- BACKUP TARGET----------------\r\n"
    "\r\n"
    "U S E D  &  F R E E   D I S K S P A C E\r\n"
    "\r\n"
    "/mnt/backup\r\n"
    "\r\n";

// Each test starts with the Win10 machine registered, a host with two mounted volumes, and a
// volume-space reader that answers only for the backup paths.
class ResultEmailTest : public WorkerDatabaseTest {
 protected:
  void SetUp() override {
    WorkerDatabaseTest::SetUp();
    // The name "Win10" registered here is the machine name that appears in the subjects and in the
    // body's first line.
    AddMachine(kVmx, "Win10");
    // The host has the system volume and the backup volume.
    SetMountInfoPath(install.Write("mountinfo",
                                   "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                   "30 21 8:17 / /mnt/backup rw - ext4 /dev/sdb1 rw\n"));
    // Only "/", kVolume and kVolume + "/Brevane" have space. Any other path returns ENOENT, which
    // DiskSpaceReport turns into "Error: Unable to connect to <volume>".
    SetVolumeSpaceReader([](const std::string& path, TVolumeSpace& space) {
      std::string volume = CanonicalVolume(path);
      if (volume != "/" && volume != kVolume && volume != kVolume + "/Brevane") return ENOENT;
      // Uses 4096-byte blocks. The report shows Capacity 500 GB, Used 300 GB (500 GiB minus the
      // 200 GiB third field) and Available 180 GB (the fourth field).
      space = {4096, 500 * GiB / 4096, 200 * GiB / 4096, 180 * GiB / 4096};
      return 0;
    });
    // The network places source yields an empty list, so TDiskFree gets no network places from it.
    TDiskFree::SetNetworkPlacesSource([] { return std::vector<TNetworkPlace>{}; });
  }
  void TearDown() override {
    // Sets the SMTP CA file back to empty before the base teardown, so the next test does not
    // inherit a value.
    SetSmtpCAFile("");
    WorkerDatabaseTest::TearDown();
  }

  // Why the SMTP server cannot run here; "" when it can.
  static const std::string& ServerUnavailable() {
    // The function-local static runs the availability check once per process; every test then
    // reads the same answer.
    static const std::string unavailable = TSmtpTestServer::Unavailable();
    return unavailable;
  }

  // Accepts the stored login unless told otherwise.
  std::unique_ptr<TSmtpTestServer> StartServer(TSmtpServerOptions options = {}) {
    if (options.Login.empty()) options.Login = "mailer", options.Password = kPassword;
    return std::make_unique<TSmtpTestServer>(install.Root + "smtp" + std::to_string(++servers) + "/", options);
  }
  int servers = 0;

  // Stored as the desktop's e-mail screen stores them.
  static void StoreSettings(int port, bool onSuccess, bool onFail) {
    TEmailSettingsItem s;
    s.senderName = "Brevane";
    s.senderAddress = "backup@example.test";
    s.recipientAddress = "admin@example.test";
    s.smtpServer = "127.0.0.1";
    s.smtpServerPort = port;
    s.smtpLoginID = "mailer";
    s.smtpPassword = kPassword;
    s.emailOnSuccess = onSuccess;
    s.emailSuccess = "Backup OK";
    s.emailOnFail = onFail;
    s.emailFail = "Backup FAILED";
    TAppDB::updateEmailSettings(s);
  }

  TjobWorker BackupJob(TJobType type, const std::string& vmx = kVmx) const {
    TjobWorker job = EmptyJobWorker();
    job.sVmx = vmx;
    job.JobType = type;
    job.ScheduleType = stDayOfWeek;
    job.sTargetVolumeName = kVolume;
    job.sTarget = kTarget;
    // Each call adds a new archive row for the machine, so every case in a loop gets its own
    // ArchiveID.
    job.ArchiveID = AddArchive(vmx);
    // A fixed start time keeps the body's "Backup date" line exact, milliseconds included (.007).
    job.dtStart = TDateTime::Encode(2024, 3, 5, 13, 0, 1, 7);
    return job;
  }

  // The worker's log file as it stands, line breaks inside a text included.
  static std::string LogText() { return TTestInstall::Read(SystemLogFolder + SystemLogFile); }
};

TEST_F(ResultEmailTest, FinishedBackupMailsItsFilesAndTheTargetsSpace) {
  if (!ServerUnavailable().empty()) GTEST_SKIP() << ServerUnavailable();
  auto server = StartServer();
  StoreSettings(server->Port(), true, false);
  TjobWorker job = BackupJob(jtBackup);
  // At 80 characters this is longer than the 78-character name column, so its size follows with no
  // padding.
  const std::string longName(80, 'n');
  // Names are padded to 78 characters after the two-space indent: "Win10.bvn" is 9 characters plus
  // 69 spaces. 3 * 1024 bytes prints as "3 kB".
  TAppDB::AddFileToArchiveDetails(job.ArchiveID, 1, "Win10.bvn", 3 * 1024, "");
  // The ü is one character but two UTF-8 bytes. The 63 spaces (15 + 63 = 78) show that padding
  // counts characters, not bytes.
  TAppDB::AddFileToArchiveDetails(job.ArchiveID, 2, "Büro-disk1.vmdk", 40 * GiB, "");
  // 1677721 bytes is 1677721 / 1048576 ≈ 1.6, printed as "1.6 MB".
  TAppDB::AddFileToArchiveDetails(job.ArchiveID, 3, longName, 1677721, "");

  EndJob(job, jrOK, "Finished.");

  auto mails = server->Received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Value("Subject"), "Backup OK Win10 Finished.");
  // The AUTH value is the login the server accepted, taken from the stored settings.
  EXPECT_EQ(mails[0].Value("AUTH"), "mailer");
  EXPECT_EQ(mails[0].Body,
            "Virtual Machine   : Win10\r\n"
            "\r\n"
            "Backup source path: /vms/Win10/\r\n"
            "\r\n"
            "Backup written to: " + kTarget + "\r\n"
            "Backup date: 2024-03-05T13:00:01.007\r\n"
            "\r\n"
            "--------------------------- DETAILS START----------------\r\n"
            "  Win10.bvn" + std::string(69, ' ') + "      3 kB\r\n"
            "  Büro-disk1.vmdk" + std::string(63, ' ') + "      40 GB\r\n"
            "  " + longName + "      1.6 MB\r\n"
            "--------------------------- DETAILS END -----------------\r\n"
            "\r\n"
            "Virtual Machine size: 40 GB\r\n"
            "--------------------------------------- -----------------\r\n" +
            kDiskReport +
            "Capacity:  500 GB\r\n"
            "Used:      300 GB\r\n"
            "Available: 180 GB\r\n");
  std::vector<std::string> log = LoggedLines();
  EXPECT_THAT(log, Contains("creating emailbody "));
  EXPECT_THAT(log, Contains("Preparing to send notification email"));
  EXPECT_EQ(log.back(), "Email has been sent.");
  // Checks the whole log file, not just the logged lines, so the password cannot slip in through a
  // line that contains a line break.
  EXPECT_THAT(LogText(), Not(HasSubstr(kPassword)));
}

TEST_F(ResultEmailTest, OnlyBackupsMailAndOnlyForTheResultsSwitchedOn) {
  if (!ServerUnavailable().empty()) GTEST_SKIP() << ServerUnavailable();
  auto server = StartServer();
  struct Case {
    TJobType type;
    int32_t status;
    bool onSuccess, onFail;
    std::string vmx;
    std::string subject;  // "" when no mail is sent
  };
  // Only jtBackup and jtOnDemand mail. A failed backup mails because onFail is on, and an OK
  // on-demand job mails because onSuccess is on. The subject carries the info text whatever the
  // status.
  const Case cases[] = {
      {jtBackup, jrFailed, false, true, kVmx, "Backup FAILED Win10 Failed, unable to copy all files."},
      {jtOnDemand, jrOK, true, false, kVmx, "Backup OK Win10 Failed, unable to copy all files."},
      // A machine without a row leaves its name and the blank out.
      {jtOnDemand, jrOK, true, false, "/vms/Gone/Gone.vmx", "Backup OK Failed, unable to copy all files."},
      {jtBackup, jrOK, false, true, kVmx, ""},
      {jtOnDemand, jrFailed, true, false, kVmx, ""},
      {jtRestore, jrRestored, true, true, kVmx, ""},
      {jtRestoreRunning, jrOK, true, true, kVmx, ""},
      {jtDelete, jrDeleted, true, true, kVmx, ""},
      {jtZip, jrCompressed, true, true, kVmx, ""},
      {jtUnZip, jrFailed, true, true, kVmx, ""},
  };
  // The server keeps every mail across cases, so the expected count rises by one only in cases
  // that mail.
  size_t sent = 0;
  for (const Case& c : cases) {
    // Cases that send nothing have an empty subject, so the job type number labels their trace
    // instead.
    SCOPED_TRACE(c.subject.empty() ? "job type " + std::to_string(c.type) : c.subject);
    StoreSettings(server->Port(), c.onSuccess, c.onFail);
    EndJob(BackupJob(c.type, c.vmx), c.status, "Failed, unable to copy all files.");
    auto mails = server->Received();
    if (!c.subject.empty()) {
      ASSERT_EQ(mails.size(), ++sent);
      EXPECT_EQ(mails.back().Value("Subject"), c.subject);
    }
    // For the no-mail cases this checks that the count did not grow.
    EXPECT_EQ(mails.size(), sent);
  }
}

TEST_F(ResultEmailTest, BodyWithHashingOffAndWithoutFiles) {
  // Disabling hashing adds the two WARNING lines to the body.
  EnvironmentSettings.brevane_DisableFileHash = true;
  TjobWorker job = BackupJob(jtOnDemand);
  // An empty target leaves "Backup written to:" blank. With no archive files, the DETAILS block
  // and the size line are left out.
  job.sTarget = "";
  EXPECT_EQ(EmailBody(job, ""),
            "Virtual Machine   : \r\n"
            "\r\n"
            "Backup source path: /vms/Win10/\r\n"
            "\r\n"
            "Backup written to: \r\n"
            "Backup date: 2024-03-05T13:00:01.007\r\n"
            "\r\n"
            "WARNING: FILE HASHING VERIFICATION DISABLED \r\n"
            "Brevane cannot guarantee the correctness of your backup \r\n"
            "\r\n"
            "\r\n");
}

TEST_F(ResultEmailTest, DiskReportOfListedUnlistedAndUnreachableTargets) {
  struct Case {
    std::string volume, space;
  };
  const std::string space = "Capacity:  500 GB\r\nUsed:      300 GB\r\nAvailable: 180 GB\r\n";
  const Case cases[] = {
      {kVolume, space},
      // Not a mount point: the folder itself is asked.
      {kVolume + "/Brevane", space},
      // The answer names the canonical folder, which is not the text asked for.
      {kVolume + "/", ""},
      {"/mnt/gone", "Error: Unable to connect to /mnt/gone"},
      {"", "Error: Unable to connect to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    EXPECT_EQ(DiskSpaceReport(c.volume),
              "--------------------------- BACKUP TARGET----------------\r\n\r\n"
              "U S E D  &  F R E E   D I S K S P A C E\r\n\r\n" +
                  c.volume + "\r\n\r\n" + c.space);
  }
}

TEST_F(ResultEmailTest, MissingSettingsAreNamedInTheJobsLog) {
  TEmailSettingsItem settings;
  // Only the sender is set. The single log row names both the SMTP server and the recipient
  // address as missing.
  settings.senderAddress = "backup@example.test";
  TjobWorker job = BackupJob(jtBackup);

  SendEmail(job, settings, "Backup OK Win10 Finished.", "body");

  EXPECT_THAT(LogRows(kVmx),
              ElementsAre(TLogRow{job.ArchiveID, 8, 2, 1,
                                  "Unable to send email, a required field is empty. Missing smtp server "
                                  "recipient address settings."}));
  // With a required field empty, the code never reaches the step that prepares the mail.
  EXPECT_THAT(LoggedLines(), Not(Contains("Preparing to send notification email")));
}

TEST_F(ResultEmailTest, AMailThatCannotGoOutLeavesTheJobsResultAndIsLogged) {
  if (!ServerUnavailable().empty()) GTEST_SKIP() << ServerUnavailable();
  TSmtpServerOptions refusing;
  refusing.RefuseRecipients = true;
  auto server = StartServer(refusing);
  TSmtpServerOptions otherLogin;
  otherLogin.Login = "mailer";
  otherLogin.Password = "another password";
  auto wrongLogin = StartServer(otherLogin);
  struct Case {
    const char* name;
    int port;
    std::string reason;  // the log file's text that gives it
  };
  // Both "login refused" cases use the same server. Two different texts are each expected
  // somewhere in the same log file.
  const Case cases[] = {
      {"recipient refused", server->Port(),
       "Connected to server, but unable to send email.\r\n\r\nCURLE_SEND_ERROR/RCPT failed: 550"},
      {"nothing listens", UnusedLocalPort(), "Unable to connect to the email server."},
      {"login refused", wrongLogin->Port(), "CURLE_LOGIN_DENIED/Login denied"},
      {"login refused", wrongLogin->Port(),
       "Error while trying to connect to email server, unable to authenticate."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the Log table so that LogRows sees only this case's rows.
    TDBQuery(R"(DELETE FROM "Log")").Execute();
    StoreSettings(c.port, true, true);
    TjobWorker job = BackupJob(jtBackup);

    EndJob(job, jrOK, "Finished.");

    TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(job.ArchiveID);
    // A mail that fails leaves the archive's status, its info text and the last backup status as
    // the job set them.
    EXPECT_EQ(archive.Status, jrOK);
    EXPECT_EQ(archive.Info, "Finished.");
    EXPECT_TRUE(TAppDB::readLastBackupStatus().JobOK);
    // The job's result row comes first, then one row recording that the mail was not sent.
    EXPECT_THAT(LogRows(kVmx), ElementsAre(TLogRow{job.ArchiveID, 8, 1, 0, "Finished."},
                                           TLogRow{job.ArchiveID, 8, 2, 1, "Email has NOT been sent."}));
    EXPECT_THAT(LogText(), HasSubstr(c.reason));
    EXPECT_EQ(LoggedLines().back(), "Email has NOT been sent.");
    EXPECT_THAT(LogText(), Not(HasSubstr(kPassword)));
  }
  // The server that refuses recipients never stores a mail.
  EXPECT_TRUE(server->Received().empty());
}

}  // namespace
