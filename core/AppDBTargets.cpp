/*
 * Keeps the BackupTargets table of mount points, each stored as the canonical volume text that
 * CanonicalVolume gives. addBackupTarget updates the row with the lowest ID that has the same
 * mount point, or inserts a new row when there is none. It also makes the first target added to an
 * empty table the default target. removeBackupTarget deletes the lowest-ID row for a mount point.
 * Passwords are stored through EncryptStoredText with the canonical mount point and decrypted with
 * the mount point read back.
 */
#include <string>

#include "core/AppDB.h"
#include "core/SupportLog.h"
#include "platform/Volumes.h"

TTarget TAppDB::readBackupTargets() {
  TTarget targets;
  // Rows come in ID order, one mount point text per row.
  TDBQuery q(R"(SELECT "mountPoint" FROM "BackupTargets" ORDER BY "ID")");
  while (q.Next()) targets.push_back(q.Text(0));
  return targets;
}

// Reads every mount point only to test whether the list is empty.
bool TAppDB::hasBackupTargets() { return !readBackupTargets().empty(); }

// The search text is made canonical the same way addBackupTarget stores it, so two spellings of
// one volume find the same rows.
TMountRecord TAppDB::MountRecordForMountPoint(const std::string& sFindMountPoint) {
  TMountRecord mount;
  // Of several rows with this mount point the last one fills the record.
  TDBQuery q(R"(SELECT "mountPoint", "NodeName", "fileSystem", "options", "local", "readOnly", "unParsed", )"
             R"("UserName", "Password", "Comment" FROM "BackupTargets" WHERE "mountPoint"=? )"
             R"(ORDER BY "ID" DESC LIMIT 1)",
             CanonicalVolume(sFindMountPoint));
  if (!q.Next()) return mount;
  mount.mountPoint = q.Text(0);
  mount.NodeName = q.Text(1);
  mount.fileSystem = static_cast<TFileSystemType>(q.Integer(2));
  mount.options = q.Text(3);
  mount.bLocal = q.YN(4);
  mount.bReadOnly = q.YN(5);
  mount.unParsed = q.Text(6);
  mount.UserName = q.Text(7);
  std::string storedPassword = q.Text(8);
  mount.Comment = q.Text(9);
  // The mount point read back is the canonical text the password was encrypted with, so decryption
  // gets the same second argument.
  mount.Password = DecryptStoredText(storedPassword, mount.mountPoint);
  return mount;
}

void TAppDB::addBackupTarget(const TMountRecord& mntItem) {
  std::string mountPoint = CanonicalVolume(mntItem.mountPoint);
  // Checked before anything is written, so only a target added to an empty table becomes the
  // default; later additions leave defaultTarget alone.
  if (!hasBackupTargets()) setDefaultTarget(mountPoint);
  std::string enc = EncryptStoredText(mntItem.Password, mountPoint);
  TDBQuery update(R"(UPDATE "BackupTargets" SET "NodeName"=?, "fileSystem"=?, "options"=?, "local"=?, "readOnly"=?, )"
                  R"("unParsed"=?, "UserName"=?, "Password"=?, "Comment"=? )"
                  R"(WHERE "ID"=(SELECT MIN("ID") FROM "BackupTargets" WHERE "mountPoint"=?))",
                  mntItem.NodeName, mntItem.fileSystem, mntItem.options, mntItem.bLocal, mntItem.bReadOnly,
                  mntItem.unParsed, mntItem.UserName, enc, mntItem.Comment, mountPoint);
  update.Execute();
  // A changed row means the mount point was already stored, so its details were replaced and no
  // second row is added; the mountPoint column itself is never changed.
  if (update.Changes() > 0) {
    WriteToLog("The mountPoint " + mountPoint + " is already in our database, updating details.");
    return;
  }
  TDBQuery(R"(INSERT INTO "BackupTargets" ("mountPoint", "NodeName", "fileSystem", "options", "local", "readOnly", )"
           R"("unParsed", "UserName", "Password", "Comment") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
           mountPoint, mntItem.NodeName, mntItem.fileSystem, mntItem.options, mntItem.bLocal, mntItem.bReadOnly,
           mntItem.unParsed, mntItem.UserName, enc, mntItem.Comment)
      .Execute();
}

void TAppDB::removeBackupTarget(const TMountRecord& mntItem) {
  std::string mountPoint = CanonicalVolume(mntItem.mountPoint);
  TDBQuery remove(
      R"(DELETE FROM "BackupTargets" WHERE "ID"=(SELECT MIN("ID") FROM "BackupTargets" WHERE "mountPoint"=?))",
      mountPoint);
  remove.Execute();
  // An unknown mount point is only logged; the caller gets no error.
  if (remove.Changes() == 0)
    WriteToLog("Unable to delete record as could not find mountPoint for " + mountPoint + " in removeBackupTarget");
}
