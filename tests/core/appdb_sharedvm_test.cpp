// The shared-VM mailbox: the worker's requests and the service's answers in
// the one SharedVM row, each side on its own connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/AppDB.h"
#include "core/StartupChecks.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "tests/support/TestDatabase.h"

namespace {

// The data folder of the client's database, for the server process.
constexpr const char* ServerFolderVariable = "BREVANE_TEST_MAILBOX_FOLDER";
// When set, the server holds its answer until the client has had its say.
constexpr const char* ServerHoldVariable = "BREVANE_TEST_MAILBOX_HOLD";

void WaitFor(const std::string& file) {
  for (int i = 0; i < 1000 && !FileExists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int64_t RowCount() {
  TDBQuery q(R"(SELECT COUNT(*) FROM "SharedVM")");
  q.Next();
  return q.Int64(0);
}

void ExpectRow(const TSharedVMRecord& row, const std::string& status, const std::string& vmx, TSharedVMTask task,
               const std::string& stdOut) {
  EXPECT_EQ(row.Status, status);
  EXPECT_EQ(row.Vmx, vmx);
  EXPECT_EQ(row.Task, task);
  EXPECT_EQ(row.stdOut, stdOut);
  EXPECT_EQ(row.ExitCode, 0);
}

class SharedVMTest : public DatabaseTest {
 protected:
  // Runs the service's side as a process of its own: it waits for a request,
  // answers it and prints whether its answer was written.
  // The environment is set up on the test's thread, before any server runs.
  void SetUp() override {
    DatabaseTest::SetUp();
    setenv(ServerFolderVariable, install.DataFolder.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(ServerFolderVariable);
    unsetenv(ServerHoldVariable);
    DatabaseTest::TearDown();
  }
  void HoldAnswers() { setenv(ServerHoldVariable, "1", 1); }
  std::string RunServer() {
    TChildProcess server;
    server.Program = std::string(BREVANE_BUILD_DIR) + "/tests/core_appdb_sharedvm_test";
    server.Arguments = {"--gtest_filter=MailboxServerProcess.*"};
    TChildResult result = RunChildProcess(server);
    EXPECT_TRUE(result.Started) << result.StartError;
    if (result.Output.find("mailbox: answer written") != std::string::npos) return "written";
    if (result.Output.find("mailbox: answer dropped") != std::string::npos) return "dropped";
    return result.Output;
  }
  const std::string vmx = "/vms/Shared/Shared.vmx";
};

}  // namespace

// The server process of the tests below; on its own it has nothing to do.
TEST(MailboxServerProcess, AnswersOneRequest) {
  const char* folder = std::getenv(ServerFolderVariable);
  if (!folder) GTEST_SKIP() << "runs only as the server process of SharedVMTest";
  TTestInstall install;
  install.UseAsProgram("BrevaneSharedVMCtrl");
  UserAppSupportPath = folder;
  TAppDB::initSQLDatabaseObject();
  TAppDB::connectToSQLDatabase();
  TSharedVMRecord request;
  for (int i = 0; i < 1000 && (request = TAppDB::ReadSharedVMData()).Status != "Q"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(request.Status, "Q");
  if (std::getenv(ServerHoldVariable)) {
    WriteFileBytes(std::string(folder) + "server-read", "");
    WaitFor(std::string(folder) + "client-done");
  }
  bool written = TAppDB::AnswerSharedVMRequest(request, "  output of task " + std::to_string(request.Task) + "\r\n");
  std::cout << (written ? "mailbox: answer written" : "mailbox: answer dropped") << std::endl;
  TAppDB::disconnectSQLDatabase();
}

TEST_F(SharedVMTest, ARequestIsAnsweredByTheServerProcess) {
  ExpectRow(TAppDB::ReadSharedVMData(), "", "", svmtUndefined, "");
  ASSERT_TRUE(TAppDB::PostSharedVMRequest(vmx, svmtListSnapshots));
  EXPECT_EQ(RowCount(), 1);
  ExpectRow(TAppDB::ReadSharedVMData(), "Q", vmx, svmtListSnapshots, "");

  EXPECT_EQ(RunServer(), "written");
  ExpectRow(TAppDB::ReadSharedVMData(), "A", vmx, svmtListSnapshots, "output of task 4");
  ExpectRow(TAppDB::ReadSharedVMData(), "A", vmx, svmtListSnapshots, "output of task 4");
  EXPECT_FALSE(TAppDB::WithdrawSharedVMRequest(vmx, svmtListSnapshots)) << "an answer is not withdrawn";
  ExpectRow(TAppDB::ReadSharedVMData(), "A", vmx, svmtListSnapshots, "output of task 4");

  // The list of running machines names no machine, nor does its answer.
  ASSERT_TRUE(TAppDB::PostSharedVMRequest("", svmtListRunning));
  EXPECT_EQ(RunServer(), "written");
  ExpectRow(TAppDB::ReadSharedVMData(), "A", "", svmtListRunning, "output of task 3");
  EXPECT_EQ(RowCount(), 1);
}

TEST_F(SharedVMTest, ALateAnswerIsDroppedOnceTheClientHasMovedOn) {
  ASSERT_TRUE(TAppDB::PostSharedVMRequest(vmx, svmtCreateSnapshot));
  HoldAnswers();
  std::string serverSaid;
  std::thread server([&] { serverSaid = RunServer(); });
  WaitFor(install.DataFolder + "server-read");
  // The client gives up, withdraws its request and asks something else.
  EXPECT_TRUE(TAppDB::WithdrawSharedVMRequest(vmx, svmtCreateSnapshot));
  ExpectRow(TAppDB::ReadSharedVMData(), "", "", svmtUndefined, "");
  ASSERT_TRUE(TAppDB::PostSharedVMRequest("/vms/Other/Other.vmx", svmtToolsState));
  WriteFileBytes(install.DataFolder + "client-done", "");
  server.join();

  EXPECT_EQ(serverSaid, "dropped");
  ExpectRow(TAppDB::ReadSharedVMData(), "Q", "/vms/Other/Other.vmx", svmtToolsState, "");
}

TEST_F(SharedVMTest, AWithdrawnRequestIsNotAnswered) {
  ASSERT_TRUE(TAppDB::PostSharedVMRequest(vmx, svmtDeleteSnapshot));
  HoldAnswers();
  std::string serverSaid;
  std::thread server([&] { serverSaid = RunServer(); });
  WaitFor(install.DataFolder + "server-read");
  EXPECT_TRUE(TAppDB::WithdrawSharedVMRequest(vmx, svmtDeleteSnapshot));
  WriteFileBytes(install.DataFolder + "client-done", "");
  server.join();
  EXPECT_EQ(serverSaid, "dropped");
  ExpectRow(TAppDB::ReadSharedVMData(), "", "", svmtUndefined, "");
}

TEST_F(SharedVMTest, WritesHappenOnlyWhereTheRowHoldsWhatTheWriterExpects) {
  TSharedVMRecord request;
  request.Status = "Q";
  request.Vmx = vmx;
  request.Task = svmtToolsState;
  EXPECT_FALSE(TAppDB::SetSharedVMData(request, request)) << "an empty table holds no request";
  EXPECT_FALSE(TAppDB::AnswerSharedVMRequest(request, "installed"));
  EXPECT_FALSE(TAppDB::WithdrawSharedVMRequest(vmx, svmtToolsState));
  EXPECT_EQ(RowCount(), 0);

  // Texts are trimmed of blanks and control characters when written.
  TSharedVMRecord padded = request;
  padded.Status = " Q\t";
  padded.Vmx = " " + vmx + "\n";
  padded.stdOut = "\r\n";
  ASSERT_TRUE(TAppDB::SetSharedVMData(TAppDB::EmptySharedVMData(), padded));
  ExpectRow(TAppDB::ReadSharedVMData(), "Q", vmx, svmtToolsState, "");

  TSharedVMRecord other = request;
  other.Task = svmtListSnapshots;
  EXPECT_FALSE(TAppDB::AnswerSharedVMRequest(other, "a list")) << "another task";
  other = request;
  other.Vmx = "/vms/shared/Shared.vmx";
  EXPECT_FALSE(TAppDB::AnswerSharedVMRequest(other, "a list")) << "the Vmx compares as exact text";
  EXPECT_FALSE(TAppDB::WithdrawSharedVMRequest(vmx, svmtListRunning));
  TSharedVMRecord answered = request;
  answered.Status = "A";
  EXPECT_FALSE(TAppDB::AnswerSharedVMRequest(answered, "x")) << "only requests are answered";
  ExpectRow(TAppDB::ReadSharedVMData(), "Q", vmx, svmtToolsState, "");

  // A request that a stopped worker left behind is replaced by the next one.
  ASSERT_TRUE(TAppDB::PostSharedVMRequest(vmx, svmtListSnapshots));
  ExpectRow(TAppDB::ReadSharedVMData(), "Q", vmx, svmtListSnapshots, "");
  EXPECT_TRUE(TAppDB::AnswerSharedVMRequest(TAppDB::ReadSharedVMData(), "Snapshot one"));
  EXPECT_EQ(RowCount(), 1);
}
