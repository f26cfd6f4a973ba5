/*
 * Keeps the VirtualMachines rows, which are found by the exact text of their .vmx path; when a
 * path occurs on more than one row, the row with the lowest VMID is the one that is read and
 * written.
 */
#include <string>

#include "core/AppDB.h"
#include "core/SupportLog.h"

// Vmx is not unique by construction; like every keyed lookup, the first row wins.
#define FIRST_ROW_OF_VMX R"( WHERE "VMID"=(SELECT MIN("VMID") FROM "VirtualMachines" WHERE "Vmx"=?))"

void TAppDB::AddVirtualMachine(const std::string& sUUIDBios, const std::string& sVmx, const std::string& sName,
                               bool bIsShared, bool bUpdate) {
  // A known path gets no second row; it is left alone unless bUpdate asks for Name and IsShared to
  // be rewritten, and UUID.Bios keeps its first value.
  if (VMIDforVirtualMachineVmx(sVmx) < 0) {
    TDBQuery(R"(INSERT INTO "VirtualMachines" ("UUID.Bios", "Vmx", "Name", "IsShared") VALUES (?, ?, ?, ?))",
             sUUIDBios, sVmx, sName, bIsShared)
        .Execute();
    WriteToLog("Adding VM " + sVmx + " to our database.");
  } else if (bUpdate) {
    TDBQuery(R"(UPDATE "VirtualMachines" SET "Name"=?, "IsShared"=?)" FIRST_ROW_OF_VMX, sName, bIsShared, sVmx)
        .Execute();
    WriteToLog("The VM " + sVmx + " is already in our database, updating name.");
  }
}

bool TAppDB::UpdateVirtualMachinePassword(const std::string& sVmx, const std::string& sPassword) {
  int32_t VMID = VMIDforVirtualMachineVmx(sVmx);
  if (VMID < 0) return false;
  // The pass phrase is enciphered with the VMID's decimal text as the record value, the same value
  // that PasswordVirtualMachineVmx uses to decipher it.
  TDBQuery(R"(UPDATE "VirtualMachines" SET "PassPhrase"=? WHERE "VMID"=?)",
           EncryptStoredText(sPassword, std::to_string(VMID)), VMID)
      .Execute();
  WriteToLog("The VM " + sVmx + " was located.");
  return true;
}

int32_t TAppDB::VMIDforVirtualMachineVmx(const std::string& sVmx) {
  TDBQuery q(R"(SELECT "VMID" FROM "VirtualMachines" WHERE "Vmx"=? ORDER BY "VMID" LIMIT 1)", sVmx);
  return q.Next() ? q.Integer(0) : -1;
}

std::string TAppDB::PasswordVirtualMachineVmx(const std::string& sVmx) {
  TDBQuery q(R"(SELECT "VMID", "PassPhrase" FROM "VirtualMachines")" FIRST_ROW_OF_VMX, sVmx);
  if (!q.Next()) {
    WriteToLog("Unable to find for " + sVmx + " in VMforID");
    // A missing machine answers an empty text, which is not the same as the "0" of a machine
    // without a pass phrase.
    return "";
  }
  return DecryptStoredText(q.Text(1), std::to_string(q.Integer(0)));
}

TVMRecord TAppDB::VMRecordforID(int32_t VMID) {
  TVMRecord vm;
  TDBQuery q(R"(SELECT "UUID.Bios", "Vmx", "Name", "IsShared", "Comment", "Deleted" FROM "VirtualMachines" )"
             R"(WHERE "VMID"=?)",
             VMID);
  if (!q.Next()) {
    WriteToLog("Unable to find ID for " + std::to_string(VMID) + " in VMRecordforID");
    return vm;
  }
  vm.VMID = VMID;
  vm.UUIDBios = q.Text(0);
  vm.Vmx = q.Text(1);
  vm.Name = q.Text(2);
  vm.IsShared = q.YN(3);
  vm.Comment = q.Text(4);
  vm.Deleted = q.YN(5);
  return vm;
}

TVMDetailList TAppDB::VMDetailList() {
  TVMDetailList list;
  TDBQuery q(R"(SELECT "VMID", "UUID.Bios", "Vmx", "Name", "Comment", "Deleted" FROM "VirtualMachines" )"
             R"(WHERE "VMID">0 ORDER BY "VMID")");
  // Reading stops at the first VMID that breaks the run 1, 2, 3 ...; e.g. VMIDs 1, 2, 5 give two
  // records.
  while (q.Next() && q.Integer(0) == static_cast<int32_t>(list.size()) + 1) {
    TVMDetailRecord vm;
    vm.VMID = q.Integer(0);
    vm.UUIDBios = q.Text(1);
    vm.Vmx = q.Text(2);
    vm.Name = q.Text(3);
    vm.Comment = q.Text(4);
    vm.Deleted = q.YN(5);
    list.push_back(vm);
  }
  return list;
}
