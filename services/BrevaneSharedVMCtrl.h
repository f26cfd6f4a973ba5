// The shared-VM service BrevaneSharedVMM: for a machine marked shared the
// worker does not run vmrun itself but posts a request into the one-row
// SharedVM mailbox of the database; this service reads the row about every two
// seconds, runs the requested vmrun operation locally and writes the tool's
// output back as the answer. It logs into "BrevaneSharedVMCtrl.log".
//
// Running as root, the service runs vmrun, and acts on a request's machine,
// only where no other account can change the files: the settings file and the
// database are writable by every account of the shared group.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SharedTypes.h"
#include "services/ServiceUnit.h"

constexpr const char* SharedVMServiceProgram = "BrevaneSharedVMM";
// The work loop's pause; the mailbox is read every second pause.
constexpr int64_t SharedVMServicePauseMs = 1000;
// A missing or outdated database is tried again after this many pauses.
constexpr int SharedVMConnectRetryRounds = 21;

class TBrevaneSharedVMCtrl {
 public:
  // Name, display name, description and program file of the service.
  static TServiceUnit Unit();

  // Events of the service.
  static void ServiceAfterInstall();
  static void ServiceExecute();
  static void ServiceStop();

  // Paths, log banner, database and settings; false when the service was
  // asked to stop while it waited for the database.
  static bool InitializeBrevaneSharedVMCtrl();
  // True when the database is there at the required version and connected.
  static bool OpenSQLDatabase();
  static void SleepBeforeSQLConnectRetry();
  // Runs a request of the tasks 1 to 5 and answers it; other tasks stay unanswered.
  static void ProcessvmrunRequest(const TSharedVMRecord& request);
};

// The program block of BrevaneSharedVMM.
int SharedVMServiceMain(const std::vector<std::string>& arguments);
