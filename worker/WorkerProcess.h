// The worker program: start-up, 900 ticks of about one second, each taking at
// most one job and running it to its end, then the orderly end.
#pragma once

#include <string>
#include <vector>

#include "core/SharedTypes.h"
#include "core/XRSettings.h"
#include "worker/JobDispatch.h"

constexpr int WorkerTickCount = 900;
constexpr int64_t WorkerTickPauseMs = 1000;
// Before the worker stops on a missing or wrong database.
constexpr int64_t DatabaseHaltPauseMs = 21000;
constexpr const char* FirstRunTagName = "firstRun.tag";

// Process-wide state of the worker.
extern int WorkerTickCounter;
extern std::string RestoreNameSuffix;  // set by each restore job
extern TGeneralItem GeneralSettings;   // "generalSettings.ini" as last read
extern TjobWorker WorkerJob;           // the job of the running tick

// The lines, 77 characters each, that frame the start and every job in the log.
std::string FrameBlankLine();
std::string FrameRuleLine();
// "| " + title, padded with blanks up to the closing bar.
std::string FrameTitleLine(const std::string& title);

void LogFirstRun();
// Leaves the database connected when it is there at the required version;
// otherwise logs why, waits 21 s and ends the process with exit code 0.
void CheckDatabase();
// Whether scheduled backups count as enabled at this tick.
bool BackupEnabled();
void WorkerTick(int i, const TJobDispatchTable& table = JobDispatchTable());

// The program's main block; answers the exit code. The arguments are the
// command line without the program name.
int WorkerMain(const std::vector<std::string>& arguments);
