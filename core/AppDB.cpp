/*
 * Holds the process's one database connection in a file-local pointer, which connecting replaces,
 * init and disconnect drop, and Connection hands out or refuses with EDatabaseError.
 */
#include "core/AppDB.h"

#include <memory>

#include "core/StartupChecks.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"

namespace {
std::unique_ptr<TDBConnection> connection;
}

void TAppDB::initSQLDatabaseObject() { connection.reset(); }

void TAppDB::connectToSQLDatabase() {
  // Any earlier connection is closed before the new one opens.
  connection.reset();
  connection = std::make_unique<TDBConnection>(IncludeTrailingPathDelimiter(UserAppSupportPath) + DatabaseFileName);
  // Reports a second System row; the version itself is not needed here.
  SQLDatabaseVersion();
}

void TAppDB::disconnectSQLDatabase() { connection.reset(); }

TDBConnection& TAppDB::Connection() {
  if (!connection) throw EDatabaseError("The application database is not connected.");
  return *connection;
}
