// The real brevaneWorker program, run as a process against a temporary
// installation with every wait scaled down.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>

#include "core/AppDB.h"
#include "core/SupportLog.h"
#include "core/XRSettings.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "tests/support/TestDatabase.h"

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

const std::string kVmx = "/vms/Win10/Win10.vmx";

// Each test writes into a fresh installation and runs the built worker as a child process. It then
// reads the worker's log file and, after ConnectDatabase, the same database file the child used.
class WorkerProgramTest : public InstallTest {
 protected:
  struct TRun {
    TChildResult Result;
    // Wall-clock time of the whole child run, in seconds.
    double Seconds = 0;
  };
  struct TLine {
    TDateTime Stamp;
    std::string Text;
  };

  TRun RunWorker(const std::vector<std::string>& arguments, const char* timeScale) const {
    // Set only around the child's run and removed afterwards, so the scale reaches this run and no
    // later one.
    setenv("BREVANE_TIME_SCALE", timeScale, 1);
    TChildProcess request;
    request.Program = BuiltProgram("brevaneWorker");
    request.Arguments = arguments;
    auto start = std::chrono::steady_clock::now();
    TRun run{RunChildProcess(request)};
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    unsetenv("BREVANE_TIME_SCALE");
    // A failed start is reported, but the run is still returned, so the test's own checks then
    // fail on its result.
    EXPECT_TRUE(run.Result.Started) << run.Result.StartError;
    return run;
  }

  // The worker's log from its start banner on.
  std::vector<TLine> WorkerLog() const {
    std::vector<TLine> lines;
    bool started = false;
    for (const std::string& raw : SplitLines(TTestInstall::Read(install.LogFolder + "brevaneWorker.log"))) {
      constexpr size_t kStampLength = 25;
      // Lines shorter than the stamp-and-text offset, or not starting with a space, are not
      // stamped lines and are skipped.
      if (raw.size() < kStampLength || raw[0] != ' ') continue;
      TLine line;
      std::string stamp = raw.substr(1, 23);
      // The stamp is the 23 characters after the leading space. Its eleventh character is replaced
      // by 'T' before parsing, and the text begins at offset 25.
      stamp[10] = 'T';
      EXPECT_TRUE(TryParseDateTimeStamp(stamp, line.Stamp)) << raw;
      line.Text = raw.substr(kStampLength);
      // Once the start banner is seen, every later line is kept, the banner included. Earlier
      // lines are dropped.
      started = started || line.Text.starts_with("| Starting brevaneWorker process");
      if (started) lines.push_back(line);
    }
    return lines;
  }

  std::vector<std::string> WorkerLogTexts() const {
    std::vector<std::string> texts;
    for (const TLine& line : WorkerLog()) texts.push_back(line.Text);
    return texts;
  }

  // The database in the installation's data folder, also open in this process
  // (whose own log lines go elsewhere).
  void ConnectDatabase() const {
    install.UseAsProgram("brevaneWorker");
    // This process logs into its own folder, leaving brevaneWorker.log to the child.
    SystemLogFolder = install.Root + "testlog/";
    MakeTestDatabase(install.DataFolder + DatabaseFileName);
    TAppDB::connectToSQLDatabase();
    TAppDB::AddVirtualMachine("uuid", kVmx, "Win10", false, false);
  }

  static std::vector<std::pair<int32_t, int32_t>> EndRows() {
    std::vector<std::pair<int32_t, int32_t>> rows;
    // Rows with Process 8, as (Process, Status) pairs. The tests expect one such row for each job
    // the worker ran.
    TDBQuery q(R"(SELECT "Process", "Status" FROM "Log" WHERE "Process"=8)");
    while (q.Next()) rows.emplace_back(q.Integer(0), q.Integer(1));
    return rows;
  }

  static int QueueSize() {
    TDBQuery q(R"(SELECT COUNT(*) FROM "WorkQueue")");
    // Returns -1 when the count query yields no row, so it cannot be mistaken for an empty queue.
    return q.Next() ? q.Integer(0) : -1;
  }

  void TearDown() override { TAppDB::disconnectSQLDatabase(); }
};

TEST_F(WorkerProgramTest, LivesNineHundredTicksTakingJobsAndEndsInOrder) {
  ConnectDatabase();
  // The empty tag file makes the worker log the first-run banner, and the worker deletes it, as
  // checked below.
  std::string tag = install.Write("log/firstRun.tag", "");
  // Due while the worker is already ticking.
  TAppDB::AddVMJobToQueue(kVmx, 0, 0, 0, "", jtOnDemand, IncSecond(Now(), 1));

  TRun run = RunWorker({}, "0.002");
  EXPECT_EQ(run.Result.ExitCode, 0);
  EXPECT_EQ(run.Result.Output, "");
  // 900 ticks of at least one second each, scaled by 0.002, take at least 1.8 seconds.
  EXPECT_GE(run.Seconds, 900 * 1.000 * 0.002);

  std::vector<std::string> texts = WorkerLogTexts();
  const std::vector<std::string> opening = {
      "| Starting brevaneWorker process                                            |",
      "|                                                                           |",
      "|---------------------------------------------------------------------------|",
      "| first Run brevaneWorker                                                   |",
      "|---------------------------------------------------------------------------|",
      "|                                                                           |",
      "brevaneWorker 3.0.676",
  };
  ASSERT_GE(texts.size(), opening.size());
  EXPECT_THAT(std::vector<std::string>(texts.begin(), texts.begin() + opening.size()), ElementsAreArray(opening));
  // Every banner line but the version line is 77 characters wide.
  for (size_t i = 0; i + 1 < opening.size(); ++i) EXPECT_EQ(opening[i].size(), 77u) << opening[i];
  EXPECT_FALSE(FileExists(tag));

  EXPECT_THAT(texts, Contains("brevaneWorker Starting Backup task for " + kVmx));
  EXPECT_EQ(QueueSize(), 0);
  // The on-demand backup of a machine without files cannot succeed.
  EXPECT_THAT(EndRows(), ::testing::ElementsAre(std::pair{8, 2}));
}

TEST_F(WorkerProgramTest, StopsAfterTheScaledWaitWhenTheDatabaseIsMissingOrOld) {
  struct Case {
    const char* name;
    int version;  // 0: no database
    std::vector<std::string> lines;
  };
  const std::string path = install.DataFolder + DatabaseFileName;
  const Case cases[] = {
      {"missing", 0,
       {"Error: Database not found, stopping brevaneWorker.", "Required Worker database version 7 at " + path,
        "brevaneWorker: 3.0.676 Halted.", "After terminate."}},
      {"version 6", 6,
       {"Error: Database version mismatch, stopping brevaneWorker.",
        "Required Worker database version 7 is not equal to actual database version 6",
        "brevaneWorker: 3.0.676 Halted."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the old log keeps one start banner per case, so WorkerLog returns only this run's
    // lines.
    DeleteFile(install.LogFolder + "brevaneWorker.log");
    DeleteFile(path);
    if (c.version) MakeTestDatabase(path, c.version);

    TRun run = RunWorker({}, "0.01");
    EXPECT_EQ(run.Result.ExitCode, 0);
    EXPECT_EQ(run.Result.Output, "");
    EXPECT_LT(run.Seconds, 10.0);

    std::vector<TLine> log = WorkerLog();
    // The first kept line is the start banner, hence one more than the expected lines. This must
    // hold before log[2] and log[3] are read.
    ASSERT_EQ(log.size(), c.lines.size() + 1);
    std::vector<std::string> texts;
    for (size_t i = 1; i < log.size(); ++i) texts.push_back(log[i].Text);
    EXPECT_THAT(texts, ElementsAreArray(c.lines));
    // The 21-second wait before the halt, scaled by 0.01.
    EXPECT_GE(MilliSecondsBetween(log[2].Stamp, log[3].Stamp), 210 - 1);
  }
}

TEST_F(WorkerProgramTest, ErrorOutsideAJobIsPrintedAndEndsTheWorker) {
  // 4096 bytes of 'x' are no SQLite database, so opening it raises the error outside any job.
  install.Write("data/zefa.db", std::string(4096, 'x'));
  TRun run = RunWorker({}, "0.001");
  EXPECT_EQ(run.Result.ExitCode, 0);
  EXPECT_THAT(run.Result.Output, ::testing::StartsWith("EDatabaseError: "));
  // The error is a single line of standard output, and the exit code stays 0.
  EXPECT_EQ(std::count(run.Result.Output.begin(), run.Result.Output.end(), '\n'), 1);
}

TEST_F(WorkerProgramTest, DebugWithBKERunsScheduledBackupsWhileTheyAreSwitchedOff) {
  struct Case {
    std::vector<std::string> arguments;
    bool runs;
  };
  const Case cases[] = {
      {{"DEBUG", "BKE"}, true},
      {{"DEBUG"}, false},
      {{"BKE"}, false},
  };
  // Backups are switched off before any case runs, and schedule 3 is added as a day-of-week
  // schedule.
  ConnectDatabase();
  TXRSettings::CreateDefaults();
  TXRSettings::changeBackupState(false);
  TAppDB::AddSchedule(3, "Weekly", stDayOfWeek);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.size() == 2 ? "DEBUG BKE" : c.arguments[0]);
    // Cleared for each case so that EndRows counts only this run's job.
    TDBQuery(R"(DELETE FROM "Log")").Execute();
    // A backup due a minute ago, queued afresh for each case because the previous run took it.
    TAppDB::AddVMJobToQueue(kVmx, 7, 0, 3, "", jtBackup, IncMinute(Now(), -1));

    TRun run = RunWorker(c.arguments, "0.001");
    EXPECT_EQ(run.Result.ExitCode, 0);
    EXPECT_EQ(run.Result.Output, "");
    // Taken in every case: a backup while backups are off is dropped.
    EXPECT_EQ(QueueSize(), 0);
    // Only DEBUG with BKE runs the backup, which ends with status 2 like the on-demand backup of
    // this file-less machine. Either argument alone leaves no end row.
    if (c.runs) EXPECT_THAT(EndRows(), ::testing::ElementsAre(std::pair{8, 2}));
    else EXPECT_THAT(EndRows(), IsEmpty());
  }
}

}  // namespace
