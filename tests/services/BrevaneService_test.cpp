// The real BrevaneService program in the foreground against a temporary
// installation, with stand-in workers, logind stood in for and every wait
// scaled down.
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <set>

#include "core/BvnApp.h"
#include "platform/KeyStore.h"
#include "services/BrevaneServiceHandler.h"
#include "platform/Process.h"
#include "services/ServiceUnit.h"
#include "services/WinRunAs.h"
#include "tests/services/ServiceFixture.h"

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

class BrevaneServiceTest : public ServiceTest {
 protected:
  void TearDown() override {
    if (service_ != 0) EndChild(service_);
    ServiceTest::TearDown();
  }

  void StartService(const std::optional<TUserAccount>& account = std::nullopt) {
    setenv("BREVANE_TIME_SCALE", "0.05", 1);
    setenv("BREVANE_MARKER", "service", 1);
    int error = 0;
    service_ = StartChild({BuiltProgram("BrevaneService"), std::nullopt, account}, error);
    unsetenv("BREVANE_TIME_SCALE");
    unsetenv("BREVANE_MARKER");
    ASSERT_NE(service_, 0) << OSErrorText(error);
  }

  // SIGTERM, as systemd stops the unit; answers the exit code.
  int StopService() {
    kill(service_, SIGTERM);
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(service_, &status, WNOHANG) == service_; });
    service_ = 0;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A worker of the user's own: a session of its own that runs until killed.
  int StartUsersWorker() const {
    int error = 0;
    int pid = StartChild({install.Root + "hand/brevaneWorker", std::nullopt, Account(kNobody)}, error);
    EXPECT_NE(pid, 0) << OSErrorText(error);
    return pid;
  }
  static void EndUsersWorker(int pid) {
    kill(-pid, SIGKILL);
    EndChild(pid);
  }

  size_t Ends() const {
    size_t ends = 0;
    for (const auto& run : Runs()) ends += run[0] == "end";
    return ends;
  }

  // Checks that no worker started before the last one had ended, and answers
  // the started workers with their account, home and marker.
  std::vector<std::vector<std::string>> StartsOneAtATime() const {
    std::vector<std::vector<std::string>> starts;
    std::set<std::string> running;
    for (const auto& run : Runs()) {
      if (run[0] == "start") {
        EXPECT_THAT(running, IsEmpty()) << "two workers at once";
        running.insert(run[1]);
        starts.push_back(run);
      } else {
        running.erase(run[1]);
      }
    }
    return starts;
  }

  // The workers that the log says were started, in order. The last one may
  // have been stopped before it could note its start.
  std::vector<std::string> LoggedStarts(const std::vector<std::vector<std::string>>& starts,
                                        const std::string& suffix) const {
    const std::string head = "Started BrevaneWorker with PID (";
    std::vector<std::string> pids;
    for (const std::string& text : LogTexts())
      if (text.starts_with(head) && text.ends_with(suffix))
        pids.push_back(text.substr(head.size(), text.size() - head.size() - suffix.size()));
    std::vector<std::string> noted;
    for (const auto& start : starts) noted.push_back(start[1]);
    EXPECT_TRUE(pids.size() == noted.size() || pids.size() == noted.size() + 1) << pids.size();
    EXPECT_THAT(noted, ElementsAreArray(pids.begin(), pids.begin() + long(std::min(pids.size(), noted.size()))));
    return pids;
  }

  static bool ProcessIsGone(const std::string& pid) { return kill(std::stoi(pid), 0) != 0 && errno == ESRCH; }

  static std::vector<std::string> Banner() {
    std::string title = "| Started Brevane Service";
    title.resize(76, ' ');
    return {"|" + std::string(75, ' ') + "|", "|" + std::string(75, '-') + "|", title + "|",
            "|" + std::string(75, '-') + "|", "|" + std::string(75, ' ') + "|"};
  }

  void ExpectStartLines(const std::vector<std::string>& texts) const {
    ASSERT_GE(texts.size(), 8u);
    EXPECT_THAT(std::vector<std::string>(texts.begin(), texts.begin() + 5), ElementsAreArray(Banner()));
    EXPECT_EQ(texts[5], "BrevaneService: readEnvironmentSettings: no file found " + install.DataFolder + "brevane.ini");
    EXPECT_EQ(texts[7], "BrevaneService 3.0.676 (" + std::to_string(pid_) + ")");
  }

  int service_ = 0;
  int pid_ = 0;
};

TEST_F(BrevaneServiceTest, InstallWritesTheUnitAndTheFirstRunTagAndUninstallRemovesTheUnit) {
  const std::string units = install.Root + "systemd/";
  setenv(ServiceUnitFolderVariable, units.c_str(), 1);
  auto run = [](const char* word) {
    TChildProcess request;
    request.Program = BuiltProgram("BrevaneService");
    request.Arguments = {word};
    return RunChildProcess(request);
  };

  TChildResult installed = run("/install");
  EXPECT_EQ(installed.ExitCode, 0) << installed.Output;
  EXPECT_EQ(TTestInstall::Read(units + "BrevaneSvc.service"),
            "[Unit]\n"
            "Description=Brevane Service\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=" + BuiltProgram("BrevaneService") + "\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  EXPECT_EQ(ReadKeyStoreValue(THive::LocalMachine, "\\SYSTEM\\CurrentControlSet\\Services\\BrevaneSvc", "Description"),
            BrevaneServiceDescription);
  EXPECT_EQ(TTestInstall::Read(install.LogFolder + "firstRun.tag"), "Installing brevaneWorker\r\n");
  struct stat st;
  ASSERT_EQ(stat((install.LogFolder + "firstRun.tag").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  TChildResult removed = run("-UNINSTALL");
  EXPECT_EQ(removed.ExitCode, 0) << removed.Output;
  EXPECT_FALSE(FileExists(units + "BrevaneSvc.service"));

  // Without a log folder there is nowhere for the tag: the install says so.
  WriteKeyStoreValue(THive::LocalMachine, BrevaneRegistryKey, "SystemAppLogPath", "");
  installed = run("/install");
  EXPECT_EQ(installed.ExitCode, 1);
  EXPECT_EQ(installed.Output,
            "EFCreateError: Cannot create file \"firstRun.tag\". SystemAppLogPath is not set\n");
  unsetenv(ServiceUnitFolderVariable);
}

TEST_F(BrevaneServiceTest, UnderAnAccountOfItsOwnStartsTheNextWorkerWhenTheLastHasEnded) {
  StandInWorker("program/brevaneWorker", "0.2");
  // As root, the service runs as nobody: root would take the console path.
  std::optional<TUserAccount> account;
  if (IsRoot()) account = Account(kNobody);
  TUserAccount self = account ? *account : Account(CurrentUserId());
  StartService(account);
  pid_ = service_;

  ASSERT_TRUE(WaitFor([&] { return Ends() >= 3; }));
  EXPECT_EQ(StopService(), 0);

  std::vector<std::vector<std::string>> starts = StartsOneAtATime();
  std::vector<std::string> texts = LogTexts();
  ExpectStartLines(texts);
  EXPECT_EQ(texts[8], "BrevaneService service is installed as " + self.Name);
  for (const auto& start : starts) {
    EXPECT_EQ(start[2], std::to_string(self.Uid));
    // Started under the service's own account, in the service's environment.
    EXPECT_EQ(start[4], "service");
  }
  // The stop ended the worker that was running then.
  EXPECT_TRUE(ProcessIsGone(LoggedStarts(starts, ").").back()));
}

TEST_F(BrevaneServiceTest, AsRootStartsTheWorkerForTheConsoleUserAndLeavesTheUsersOwnAlone) {
  if (!IsRoot()) GTEST_SKIP() << "the service takes the console user's path only as root";
  StandInWorker("program/brevaneWorker", "0.3");
  Program("hand/brevaneWorker", "sleep 30");
  const std::string system = "BrevaneService service is installed as SYSTEM.";
  const std::string noUser = "BrevaneService No user is currently logged in, cannot run as current user.";
  const std::string startingNow = "BrevaneService not running as current desktop user, starting now.";
  const std::string already = "BrevaneService already running as current desktop user.";
  SetSessions("");
  StartService();
  pid_ = service_;

  // Nobody at the console: each check says so; "starting now" comes once.
  ASSERT_TRUE(WaitFor([&] { return LogCount(noUser) >= 3; }));
  std::vector<std::string> texts = LogTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), startingNow), 1);
  // The first line of the start, then one per check (the last check may be
  // under way).
  long surplus = std::count(texts.begin(), texts.end(), system) - std::count(texts.begin(), texts.end(), noUser);
  EXPECT_TRUE(surplus == 1 || surplus == 2) << surplus;

  // The user runs a worker: the service leaves it alone and says so once.
  int usersWorker = StartUsersWorker();
  SetSessions("c1 113 greeter online seat0\n4 " + std::to_string(kNobody) + " user active seat0\n");
  ASSERT_TRUE(WaitFor([&] { return LogCount(already) == 1; }));
  size_t checks = LogCount(system);
  ASSERT_TRUE(WaitFor([&] { return LogCount(system) >= checks + 3; }));
  EXPECT_EQ(LogCount(already), 1u);
  EXPECT_THAT(Runs(), IsEmpty());

  // Once it has ended, the service starts its own, and the next when that ends.
  EndUsersWorker(usersWorker);
  ASSERT_TRUE(WaitFor([&] { return Ends() >= 2; }));
  EXPECT_EQ(LogCount(startingNow), 2u);

  // A stop ends the service's worker, never one that the user started.
  usersWorker = StartUsersWorker();
  EXPECT_EQ(StopService(), 0);
  EXPECT_TRUE(ChildIsRunning(usersWorker));
  EndUsersWorker(usersWorker);

  std::vector<std::vector<std::string>> starts = StartsOneAtATime();
  texts = LogTexts();
  ExpectStartLines(texts);
  EXPECT_EQ(texts[8], system);
  const TUserAccount nobody = Account(kNobody);
  for (const auto& start : starts) {
    // The console user's account and environment, nothing of the service's.
    EXPECT_EQ(start[2], std::to_string(kNobody));
    EXPECT_EQ(start[3], nobody.Home);
    EXPECT_EQ(start[4], "none");
  }
  EXPECT_TRUE(ProcessIsGone(LoggedStarts(starts, ") as current Desktop user.").back()));
}

TEST_F(BrevaneServiceTest, AnErrorThatEscapesTheWorkLoopEndsTheServiceAndIsReported) {
  if (!IsRoot()) GTEST_SKIP() << "running as an account without a name needs root";
  TChildProcess request;
  request.Program = "setpriv";
  request.Arguments = {"--reuid=3999999", "--regid=3999999", "--clear-groups", BuiltProgram("BrevaneService")};
  TChildResult result = RunChildProcess(request);
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Output, "Service failed on execute: System Error. Code: 2. No such file or directory (user name)\n");
  EXPECT_THAT(LogTexts(), ::testing::Contains("|" + std::string(75, '-') + "|"));
}

}  // namespace
