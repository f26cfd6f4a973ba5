#include <string>

#include "core/AppDB.h"
#include "platform/Text.h"

// Writers trim what they store, so the stored texts compare with the trimmed
// texts that the reader hands out.
#define FIRST_SHARED_VM_ROW_HOLDING \
  R"( WHERE rowid=(SELECT MIN(rowid) FROM "SharedVM") AND "Status"=? AND "Vmx"=? AND "Task"=?)"

namespace {

constexpr const char* RequestStatus = "Q";
constexpr const char* AnswerStatus = "A";

// What an empty table holds, as far as the conditions look.
bool HoldsNothing(const TSharedVMRecord& r) {
  return Trim(r.Status).empty() && Trim(r.Vmx).empty() && r.Task == svmtUndefined;
}

}  // namespace

TSharedVMRecord TAppDB::EmptySharedVMData() { return TSharedVMRecord{}; }

TSharedVMRecord TAppDB::ReadSharedVMData() {
  TSharedVMRecord row;
  TDBQuery q(R"(SELECT "Status", "Vmx", "Task", "stdOut", "ExitCode" FROM "SharedVM" ORDER BY rowid LIMIT 1)");
  if (q.Next()) {
    row.Status = Trim(q.Text(0));
    row.Vmx = Trim(q.Text(1));
    row.Task = static_cast<TSharedVMTask>(q.Integer(2));
    row.stdOut = Trim(q.Text(3));
    row.ExitCode = q.Integer(4);
  }
  return row;
}

bool TAppDB::SetSharedVMData(const TSharedVMRecord& expected, const TSharedVMRecord& VMR) {
  std::string status = Trim(VMR.Status), vmx = Trim(VMR.Vmx), stdOut = Trim(VMR.stdOut);
  TDBQuery update(R"(UPDATE "SharedVM" SET "Status"=?, "Vmx"=?, "stdOut"=?, "Task"=?, "ExitCode"=?)"
                  FIRST_SHARED_VM_ROW_HOLDING,
                  status, vmx, stdOut, VMR.Task, VMR.ExitCode, Trim(expected.Status), Trim(expected.Vmx),
                  expected.Task);
  update.Execute();
  if (update.Changes() > 0) return true;
  if (!HoldsNothing(expected)) return false;
  // One statement, so that two writers racing on an empty table add one row.
  TDBQuery append(R"(INSERT INTO "SharedVM" ("Status", "Vmx", "stdOut", "Task", "ExitCode") )"
                  R"(SELECT ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM "SharedVM"))",
                  status, vmx, stdOut, VMR.Task, VMR.ExitCode);
  append.Execute();
  return append.Changes() > 0;
}

bool TAppDB::PostSharedVMRequest(const std::string& sVmx, TSharedVMTask eTask) {
  TSharedVMRecord request;
  request.Status = RequestStatus;
  request.Vmx = sVmx;
  request.Task = eTask;
  // The row changes under the client only when the service answers the request
  // that the row held, so a second try finds it settled.
  for (int attempt = 0; attempt < 3; ++attempt)
    if (SetSharedVMData(ReadSharedVMData(), request)) return true;
  return false;
}

bool TAppDB::AnswerSharedVMRequest(const TSharedVMRecord& request, const std::string& stdOut) {
  if (Trim(request.Status) != RequestStatus) return false;
  TSharedVMRecord answer;
  answer.Status = AnswerStatus;
  answer.Vmx = request.Vmx;
  answer.Task = request.Task;
  answer.stdOut = stdOut;
  return SetSharedVMData(request, answer);
}

bool TAppDB::WithdrawSharedVMRequest(const std::string& sVmx, TSharedVMTask eTask) {
  TSharedVMRecord request;
  request.Status = RequestStatus;
  request.Vmx = sVmx;
  request.Task = eTask;
  return SetSharedVMData(request, EmptySharedVMData());
}
