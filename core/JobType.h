// The kinds of job in the work queue and the worker, stored as their ordinals.
#pragma once

enum TJobType : int {
  jtUndefined,
  jtBackup,
  jtOnDemand,
  jtRestore,
  jtDelete,
  jtRestoreRunning,
  jtZip,
  jtUnZip,
};
