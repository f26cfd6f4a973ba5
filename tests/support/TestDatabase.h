// Application databases for tests: made from the same template SQL as the
// shipped "zefa.db" and brought to a version with the program's own upgrade
// steps.
#pragma once

#include <string>
#include <vector>

#include "core/AppDB.h"
#include "tests/support/TestInstall.h"

// The template SQL in the source tree.
std::string TemplateDatabaseScriptPath();
// Writes a new database file at path from the template SQL (version 1) and
// runs the upgrade steps up to version (1 to 7). Uses its own connection and
// logs nothing.
void MakeTestDatabase(const std::string& path, int version = RequiredDatabaseVersion);

// The texts written so far to the log that WriteToLog uses now (the system log
// of a program with an AppName, its debugging log in debug mode, else the user
// log), without time stamps.
std::vector<std::string> LoggedLines();

// A temporary installation that runs as the worker, with "zefa.db" at version 7
// in its data folder, connected through TAppDB for the test's duration.
class DatabaseTest : public InstallTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string DatabasePath() const { return install.DataFolder + DatabaseFileName; }
};
