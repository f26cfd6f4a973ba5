// Mounting and unmounting the folders of /etc/fstab entries with the system's
// mount and umount programs.
#pragma once

#include <string>
#include <vector>

#include "platform/Volumes.h"

// Starts argv[0] (a path; no shell) with the other elements as its arguments,
// waits for it and answers its exit status, with standard output and error
// together in output. -1 when it could not be started (output says why).
int RunAndWait(const std::vector<std::string>& argv, std::string& output);

// Mounts the entry as root would: mountProgram -t TYPE [-o OPTIONS] -- SOURCE
// FOLDER. For cifs and smb3 a user name ("user" or "DOMAIN\user") and password
// reach mount through a credentials file, created new with mode 0600 in a
// private folder under the temporary folder and removed, with that folder,
// before this returns: never on a command line or in the environment.
// Answers mount's exit status, or -1 when it did not run (output says why).
int MountFstabEntry(const std::string& mountProgram, const TFstabEntry& entry, const std::string& userName,
                    const std::string& password, std::string& output);
