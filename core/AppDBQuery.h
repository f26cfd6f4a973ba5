// The SQLite layer under TAppDB: one connection object per open database file
// and one statement object per operation.
//
// Every statement is constant SQL text; every value goes in through a bound
// "?" parameter, never into the text. Engine errors raise EDatabaseError with
// the engine's message.
//
//   TDBQuery q(R"(SELECT "Name" FROM "VirtualMachines" WHERE "Vmx"=? ORDER BY "VMID" LIMIT 1)", sVmx);
//   if (q.Next()) name = q.Text(0);
//
//   TDBQuery(R"(UPDATE "Jobs" SET "ScheduledRan"=? WHERE "ID"=?)", true, jobID).Execute();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/Clock.h"

struct sqlite3;
struct sqlite3_stmt;

class TDBConnection {
 public:
  // Opens an existing database file for reading and writing, with the busy
  // wait and journal mode that all programs share. A missing file raises
  // EDatabaseError and is not created.
  explicit TDBConnection(const std::string& path);
  ~TDBConnection();
  TDBConnection(const TDBConnection&) = delete;
  TDBConnection& operator=(const TDBConnection&) = delete;

  // Creates a new database file from a script of statements; raises when the
  // file exists already.
  static void CreateFromScript(const std::string& path, const std::string& script);

  // Runs constant statements that take no values (a script, BEGIN, COMMIT).
  void ExecuteScript(const char* sql);
  int64_t LastInsertRowID() const;
  sqlite3* Handle() const { return db_; }

  static constexpr int BusyTimeoutMs = 10000;

 private:
  TDBConnection(const std::string& path, int flags);
  [[noreturn]] void Raise() const;
  sqlite3* db_ = nullptr;
};

class TDBQuery {
 public:
  // Prepares sql on the process's connection (TAppDB::Connection) or on the
  // given one, and binds the values to its parameters in order. A bool binds
  // as 'Y'/'N', an enum as its ordinal, a TDateTime as its database stamp.
  template <typename... Values>
  explicit TDBQuery(const char* sql, const Values&... values) : TDBQuery(DefaultConnection(), sql, values...) {}
  template <typename... Values>
  TDBQuery(TDBConnection& db, const char* sql, const Values&... values) : db_(db) {
    Prepare(sql);
    int index = 0;
    (Bind(++index, values), ...);
  }
  TDBQuery(const TDBQuery&) = delete;
  TDBQuery& operator=(const TDBQuery&) = delete;

  // Steps to the next result row; false once there is none.
  bool Next();
  // Steps a statement that returns no rows to its end.
  void Execute();
  // Rows changed by the last Execute.
  int Changes() const;
  // The ID that the connection's last INSERT was given: the way to learn a new
  // row's ID, exact even while other processes append rows.
  int64_t LastInsertRowID() const { return db_.LastInsertRowID(); }

  // Columns of the current row, counted from 0; NULL reads as 0 or "".
  int64_t Int64(int column) const;
  int32_t Integer(int column) const { return static_cast<int32_t>(Int64(column)); }
  std::string Text(int column) const;
  // Exactly "Y" is true.
  bool YN(int column) const { return Text(column) == "Y"; }

 private:
  static TDBConnection& DefaultConnection();
  void Prepare(const char* sql);
  void BindInt64(int index, int64_t value);
  void BindText(int index, std::string_view value);
  template <typename T>
  void Bind(int index, const T& value) {
    if constexpr (std::is_same_v<T, bool>) BindText(index, value ? "Y" : "N");
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) BindInt64(index, static_cast<int64_t>(value));
    else if constexpr (std::is_same_v<T, TDateTime>) BindText(index, FormatDateTimeStamp(value));
    else BindText(index, std::string_view(value));
  }
  [[noreturn]] void Raise() const;

  struct TFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept;
  };
  TDBConnection& db_;
  // Finalized however the object ends, also when a bind in the constructor raises.
  std::unique_ptr<sqlite3_stmt, TFinalizer> stmt_;
};
