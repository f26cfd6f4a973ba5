// The shared group that stands in for the local Users group: every account
// that runs one of the programs is a member of "users".
#pragma once

#include <string>

// Gives the folder the group "users" and mode 2775 where the process may
// (root, or a member of the group). A folder whose group and mode already fit
// is left alone. Raises EOSError only where the mode cannot be set.
void GrantFolderWriteAccessToUsers(const std::string& folder);
// Every program creates its files 0664 and folders 0775, so the other
// accounts of the shared group can work with them; nothing for the world.
void UseSharedFileModes();
// Creates or empties the file with mode 0666, regardless of the umask.
bool CreateFileWithEveryonePermissions(const std::string& fileName);

// Whether the process runs with root's rights (effective user id 0).
bool RunsAsRoot();
// The path with every link resolved, when only root can change what it names:
// a regular file owned by root and writable by nobody else, in folders that
// are all owned by root and writable by nobody else. A folder with the sticky
// bit (such as /tmp) may be writable by others, since there only root can
// replace an entry that root owns. Empty otherwise, also for a missing file.
std::string RootProtectedFile(const std::string& path);
