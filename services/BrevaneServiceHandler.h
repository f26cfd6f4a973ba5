// BrevaneService: keeps one brevaneWorker running. It checks about once a
// second and starts the next worker when the last one has ended; as root it
// starts the worker as the user at the console. It runs under systemd as the
// unit BrevaneSvc.service (SIGTERM stops it) or in the foreground.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/ServiceUnit.h"

extern const char* const BrevaneServiceName;         // "BrevaneSvc"
extern const char* const BrevaneServiceDisplayName;  // "Brevane Service"
extern const char* const BrevaneServiceDescription;
extern const char* const WorkerProgramName;          // "brevaneWorker"

class TBrevaneSvc {
 public:
  TBrevaneSvc() = default;
  TBrevaneSvc(const TBrevaneSvc&) = delete;
  TBrevaneSvc& operator=(const TBrevaneSvc&) = delete;

  static TServiceUnit Unit();
  // After the unit is installed: the service's description, then the tag by
  // which the first worker knows it is new.
  static void ServiceAfterInstall();

  // The work loop, until a stop is asked for.
  void ServiceExecute();
  // Ends the worker that this service started (not one started otherwise).
  void ServiceStop();

  void InitializeBrevaneServiceCtrl();
  bool WorkerProcessIsRunning();
  uint32_t runWorkerProcess();
  uint32_t runWorkerProcessAsCurrentDesktopUser();

  uint32_t FWorkerPID = 0;
  bool FbRunsAsSystem = false;
  // Which of the two alternating lines was written last: 0 none, 1 "starting
  // now", 2 "already running"; a line is written only when this changes.
  int FlimitLogWrite = 0;
};

// The program: "/install" or "/uninstall" (also with "-"), else the service
// itself. Answers the exit code.
int RunBrevaneService(const std::vector<std::string>& arguments);
