/*
 * Builds application databases for tests and reads back log output. MakeTestDatabase creates the
 * file from the template SQL and applies DatabaseUpgradeSteps with its own connection. LoggedLines
 * picks the current log file and strips the time stamps. DatabaseTest prepares the installation,
 * the database and the TAppDB connection in that order.
 */
#include "tests/support/TestDatabase.h"

#include <stdexcept>

#include "core/AppDBSchema.h"
#include "core/SupportLog.h"
#include "platform/Files.h"
#include "platform/Text.h"

std::string TemplateDatabaseScriptPath() { return std::string(BREVANE_SOURCE_DIR) + "/resources/zefa-v1.sql"; }

void MakeTestDatabase(const std::string& path, int version) {
  auto script = ReadFileBytes(TemplateDatabaseScriptPath());
  if (!script) throw std::runtime_error("cannot read " + TemplateDatabaseScriptPath());
  TDBConnection::CreateFromScript(path, *script);
  TDBConnection db(path);
  for (const auto& step : DatabaseUpgradeSteps()) {
    // The loop breaks instead of skipping, so the steps must be ordered by FromVersion. With
    // version 3, the steps from 1 and 2 run and DatabaseVersion ends at 3; with version 1, none
    // run.
    if (step.FromVersion >= version) break;
    for (const char* sql : step.Statements) TDBQuery(db, sql).Execute();
    TDBQuery(db, R"(UPDATE "System" SET "DatabaseVersion"=?)", step.FromVersion + 1).Execute();
  }
}

std::vector<std::string> LoggedLines() {
  // Chooses the file in the same order as the comment in the header: no AppName means the user
  // log, debug mode means Debugging.log in the user log folder, otherwise the system log.
  std::string path = AppName.empty() ? UserLogFolder + UserLogFile
                     : DebugMode      ? UserLogFolder + "Debugging.log"
                                      : SystemLogFolder + SystemLogFile;
  std::vector<std::string> texts;
  // Each line starts with " yyyy-mm-dd hh:nn:ss.zzz ".
  constexpr size_t kStampLength = 25;
  for (const auto& line : SplitLines(TTestInstall::Read(path)))
    if (line.size() >= kStampLength && line[0] == ' ') texts.push_back(line.substr(kStampLength));
  return texts;
}

void DatabaseTest::SetUp() {
  // Runs first because it sets the program globals before the database is made and TAppDB
  // connects.
  install.UseAsProgram("brevaneWorker");
  MakeTestDatabase(DatabasePath());
  TAppDB::initSQLDatabaseObject();
  TAppDB::connectToSQLDatabase();
}

void DatabaseTest::TearDown() { TAppDB::disconnectSQLDatabase(); }
