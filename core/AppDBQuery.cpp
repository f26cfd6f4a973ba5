/*
 * Wraps the SQLite C API in two classes. TDBConnection opens a file with settings shared by every
 * connection: extended result codes, a busy wait, no double-quoted string literals and a rollback
 * journal. TDBQuery prepares one statement on a connection, binds its values, steps through the
 * rows and reads columns from them. Every failing engine call becomes an EDatabaseError carrying
 * the connection's current sqlite3_errmsg text.
 */
#include "core/AppDBQuery.h"

#include <sqlite3.h>

#include "core/AppDB.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"

TDBConnection::TDBConnection(const std::string& path) : TDBConnection(path, SQLITE_OPEN_READWRITE) {}

TDBConnection::TDBConnection(const std::string& path, int flags) {
  // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed before
  // throwing. A null handle means the engine could not allocate one, hence the fixed message.
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw EDatabaseError(message + ": " + path);
  }
  sqlite3_extended_result_codes(db_, 1);
  // While another connection holds a lock, engine calls retry for up to BusyTimeoutMs (10 seconds)
  // before they fail with a busy error.
  sqlite3_busy_timeout(db_, BusyTimeoutMs);
  // "..." always names a column or table: a misspelt name must fail rather
  // than silently become a text value.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  try {
    // The support bundle copies the bare file, so no rows may wait in a
    // write-ahead log beside it.
    ExecuteScript("PRAGMA journal_mode=DELETE");
  } catch (...) {
    // A throwing constructor never runs the destructor, so the handle has to be closed here.
    sqlite3_close(db_);
    throw;
  }
}

// close_v2 lets a statement that is still open finish its finalize later.
TDBConnection::~TDBConnection() { sqlite3_close_v2(db_); }

void TDBConnection::CreateFromScript(const std::string& path, const std::string& script) {
  if (FileExists(path)) throw EDatabaseError("The database file exists already: " + path);
  // Only this path passes SQLITE_OPEN_CREATE; the public constructor opens an existing file only.
  TDBConnection db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  db.ExecuteScript(script.c_str());
}

void TDBConnection::ExecuteScript(const char* sql) {
  // sqlite3_exec runs the statements of sql in turn and stops at the first error; statements
  // before it stay applied.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Raise();
}

int64_t TDBConnection::LastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }

void TDBConnection::Raise() const { throw EDatabaseError(sqlite3_errmsg(db_)); }

TDBConnection& TDBQuery::DefaultConnection() { return TAppDB::Connection(); }

void TDBQuery::TFinalizer::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

void TDBQuery::Prepare(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  // A length of -1 reads sql up to its NUL. Only the first statement of the text is prepared.
  int rc = sqlite3_prepare_v2(db_.Handle(), sql, -1, &stmt, nullptr);
  // reset finalizes any earlier statement of this query; on failure the engine leaves stmt null.
  stmt_.reset(stmt);
  if (rc != SQLITE_OK) Raise();
}

void TDBQuery::BindInt64(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) Raise();
}

void TDBQuery::BindText(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes the engine copy the bytes, so a temporary string made by Bind may die
  // right after this call.
  if (sqlite3_bind_text(stmt_.get(), index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    Raise();
}

bool TDBQuery::Next() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as busy after the timeout, raises; Raise never returns.
  Raise();
}

void TDBQuery::Execute() {
  while (Next()) {
  }
}

// sqlite3_changes counts the connection's most recent INSERT, UPDATE or DELETE, so it must be read
// before another write runs on the connection.
int TDBQuery::Changes() const { return sqlite3_changes(db_.Handle()); }

int64_t TDBQuery::Int64(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

std::string TDBQuery::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_.get(), column);
  if (!text) return "";
  // The length comes from sqlite3_column_bytes, read after column_text, so embedded NULs are kept.
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_.get(), column));
}

void TDBQuery::Raise() const { throw EDatabaseError(sqlite3_errmsg(db_.Handle())); }
