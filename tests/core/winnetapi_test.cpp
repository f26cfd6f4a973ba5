/*
 * Tests TWinNetAPI's connect, disconnect and connected checks through a TMountShareConnector that
 * looks the folder up in a test fstab and runs fake mount and umount scripts written into the
 * install's bin folder. The scripts record their arguments and, for mount, the credentials file's
 * mode, its folder's mode and its text, then edit a private mountinfo file that SetMountInfoPath
 * makes the code read as the mount table. Marker files named mount.exit, mount.nomount and
 * umount.busy change what the scripts do in each test. Results are judged from the recorded
 * arguments, the mount table and the worker log, which must never hold a password.
 */
#include "core/WinNetAPI.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/MessageHook.h"
#include "platform/Files.h"
#include "platform/Mount.h"
#include "platform/Paths.h"
#include "platform/Rights.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "tests/support/FakeShareConnector.h"
#include "tests/support/TestInstall.h"

namespace {

// The fake mount program records its arguments and what the credentials file
// held while it ran, then adds the folder (its last argument) to the fixture
// mount table unless told not to; it exits with the code in "mount.exit".
const char* const kFakeMount = R"(#!/bin/sh
here=ROOT
printf '%s\n' "$@" > "$here/mount.args"
for a in "$@"; do
  case "$a" in
    *credentials=*)
      f=${a##*credentials=}
      stat -c %a "$f" > "$here/credentials.mode"
      stat -c %a "${f%/*}" > "$here/credentials.foldermode"
      cat "$f" > "$here/credentials.text"
      printf '%s' "$f" > "$here/credentials.path";;
  esac
done
for last; do :; done
[ -e "$here/mount.nomount" ] || printf '90 21 0:90 / %s rw - cifs //nas/backup rw\n' "$last" >> "$here/mountinfo"
echo "mount: fake output"
exit $(cat "$here/mount.exit" 2>/dev/null || echo 0)
)";

// The fake umount records its arguments. While umount.busy exists it prints a busy message and
// exits 32; otherwise it deletes the folder's line from the fixture mount table.
const char* const kFakeUmount = R"(#!/bin/sh
here=ROOT
printf '%s\n' "$@" > "$here/umount.args"
for last; do :; done
[ -e "$here/umount.busy" ] && { echo "umount: $last: target is busy."; exit 32; }
grep -F -v " $last rw " "$here/mountinfo" > "$here/mountinfo.new"
mv "$here/mountinfo.new" "$here/mountinfo"
)";

// Only the first "ROOT" is replaced; each script holds it once, in its here= line.
std::string ReplaceRoot(std::string script, const std::string& root) {
  return script.replace(script.find("ROOT"), 4, root);
}

// Gives the permission bits as decimal text, not octal, or "missing" when stat fails, so a file
// that should be gone compares plainly.
std::string ModeText(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? std::to_string(st.st_mode & 0777) : "missing";
}

class WinNetAPITest : public InstallTest {
 protected:
  void SetUp() override {
    install.UseAsProgram("brevaneWorker");
    // The root without its trailing slash, so paths built from it have single separators and match
    // the mount table text exactly.
    root = install.Root.substr(0, install.Root.size() - 1);
    share = root + "/mnt/nas";
    CreateFolderPath(share);
    fstab = install.Write("fstab", "UUID=1 / ext4 defaults 0 1\n//nas/backup " + share +
                                       " cifs noauto,user,vers=3.0 0 0\n");
    // The table starts with only the root file system, so the share counts as mounted only once
    // the fake mount adds its line.
    SetMountInfoPath(install.Write("mountinfo", "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n"));
    for (const char* name : {"mount", "umount"}) {
      std::string program = install.Write(std::string("bin/") + name,
                                          ReplaceRoot(name[0] == 'm' ? kFakeMount : kFakeUmount, root));
      ::chmod(program.c_str(), 0755);
    }
    // Tests run as root unless they say otherwise; root gets the full mount command with a
    // credentials file.
    UseConnector(true);
  }

  // asRoot picks the command form: true passes type, options, source and folder; false passes only
  // the folder and leaves the rest to the fstab user entry.
  void UseConnector(bool asRoot) {
    SetShareConnector(std::make_shared<TMountShareConnector>(
        TMountShareConnector::TSettings{fstab, install.Root + "bin/mount", install.Root + "bin/umount", asRoot}));
  }

  std::vector<std::string> Arguments(const std::string& program) const {
    // The scripts print one argument per line, so splitting the file on lines gives the argument
    // list back.
    return SplitLines(TTestInstall::Read(install.Root + program + ".args"));
  }
  std::string Log() const { return TTestInstall::Read(install.LogFolder + "brevaneWorker.log"); }

  std::string root, share, fstab;
};

}  // namespace

TEST_F(WinNetAPITest, RootMountsTheEntryWithAPrivateCredentialsFile) {
  // The password holds a space, a comma and an equals sign, which would break a comma-separated
  // option list, so it can only travel in the credentials file.
  const std::string password = "pa ss,word=1";
  // The trailing slash does not stop the folder from matching its entry; the mount arguments below
  // name the share without it.
  ASSERT_TRUE(TWinNetAPI::NetAddConnection(share + "/", "WORKGROUP\\bob", password, false)) << Log();

  std::string credentials = TTestInstall::Read(install.Root + "credentials.path");
  // The credentials file lies under the temp folder, in a place whose path starts with the prefix.
  EXPECT_EQ(credentials.rfind(install.TempFolder + "brevane-mount-", 0), 0u) << credentials;
  EXPECT_EQ(Arguments("mount"), (std::vector<std::string>{"-t", "cifs", "-o",
                                                           "noauto,user,vers=3.0,credentials=" + credentials, "--",
                                                           "//nas/backup", share}));
  // The script saw modes 600 and 700 while mount ran: only the owner could read the file or enter
  // its folder.
  EXPECT_EQ(TTestInstall::Read(install.Root + "credentials.mode"), "600\n");
  EXPECT_EQ(TTestInstall::Read(install.Root + "credentials.foldermode"), "700\n");
  // A name written as domain, backslash, user is split: the part after the backslash is the user
  // name and the part before it is the domain.
  EXPECT_EQ(TTestInstall::Read(install.Root + "credentials.text"),
            "username=bob\npassword=" + password + "\ndomain=WORKGROUP\n");
  // Both the file and its folder are gone once the call returns.
  EXPECT_EQ(ModeText(credentials), "missing");
  EXPECT_EQ(ModeText(ExtractFileDir(credentials)), "missing");
  EXPECT_TRUE(TWinNetAPI::isShareConnected(share));
  EXPECT_EQ(Log().find(password), std::string::npos);
}

TEST_F(WinNetAPITest, AnyOtherUserMountsTheFolderByItsEntry) {
  // As a non-root user only the folder is passed and no credentials file is written.
  UseConnector(false);
  EXPECT_TRUE(TWinNetAPI::NetAddConnection(share, "bob", "secret", false));
  EXPECT_EQ(Arguments("mount"), std::vector<std::string>{share});
  EXPECT_FALSE(FileExists(install.Root + "credentials.path"));
}

TEST_F(WinNetAPITest, SharesWithoutCredentialsOrOfOtherTypesGetNoCredentialsFile) {
  std::string nfs = root + "/mnt/nfs";
  // The rewritten fstab applies even though the connector was created before it, as the nfs entry
  // found below shows.
  install.Write("fstab", "nas:/export " + nfs + " nfs4 defaults 0 0\n//nas/backup " + share + " cifs user 0 0\n");
  EXPECT_TRUE(TWinNetAPI::NetAddConnection(nfs, "bob", "secret", false));
  // An nfs4 entry whose options are just "defaults" gets no -o option and no credentials.
  EXPECT_EQ(Arguments("mount"), (std::vector<std::string>{"-t", "nfs4", "--", "nas:/export", nfs}));
  // An empty user name means no credentials file; the entry's own options pass through alone.
  EXPECT_TRUE(TWinNetAPI::NetAddConnection(share, "", "", false));
  EXPECT_EQ(Arguments("mount"), (std::vector<std::string>{"-t", "cifs", "-o", "user", "--", "//nas/backup", share}));
  EXPECT_FALSE(FileExists(install.Root + "credentials.path"));
}

TEST_F(WinNetAPITest, TheMountTableDecidesNotTheExitCode) {
  // mount exits 32 but still adds the folder to the table, and the connection counts as made.
  install.Write("mount.exit", "32");
  EXPECT_TRUE(TWinNetAPI::NetAddConnection(share, "bob", "secret", false));

  install.Write("mountinfo", "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n");
  install.Write("mount.exit", "0");
  // Now mount exits 0 but leaves the table unchanged, so the connection fails, and mount's output
  // is logged after the action and the folder.
  install.Write("mount.nomount", "");
  EXPECT_FALSE(TWinNetAPI::NetAddConnection(share, "bob", "secret", false));
  EXPECT_NE(Log().find(" Add Connection " + share + " mount: fake output\r\n"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("secret"), std::string::npos);
}

TEST_F(WinNetAPITest, DisconnectUnmountsAndChecksTheMountTable) {
  ASSERT_TRUE(TWinNetAPI::NetAddConnection(share, "bob", "secret", false));
  install.Write("umount.busy", "");
  // The busy umount makes the cancel fail and its message is logged.
  EXPECT_FALSE(TWinNetAPI::NetCancelConnection(share, false, false));
  EXPECT_EQ(Arguments("umount"), std::vector<std::string>{share});
  EXPECT_NE(Log().find(" Cancel Connection " + share + " umount: " + share + ": target is busy.\r\n"),
            std::string::npos)
      << Log();

  DeleteFile(install.Root + "umount.busy");
  // With the second argument true, -f comes before the folder.
  EXPECT_TRUE(TWinNetAPI::NetCancelConnection(share, true, false));
  EXPECT_EQ(Arguments("umount"), (std::vector<std::string>{"-f", share}));
  EXPECT_FALSE(TWinNetAPI::isShareConnected(share));
}

TEST_F(WinNetAPITest, FoldersWithoutAnEntryAreNeverMountedOrUnmounted) {
  std::string other = root + "/mnt/other";
  CreateFolderPath(other);
  EXPECT_FALSE(TWinNetAPI::NetAddConnection(other, "bob", "secret", false));
  // A folder below an fstab mount point does not match that entry, because matching is on the
  // whole folder path.
  EXPECT_FALSE(TWinNetAPI::NetAddConnection(share + "/sub", "bob", "secret", false));
  EXPECT_FALSE(TWinNetAPI::NetCancelConnection(other, false, false));
  EXPECT_FALSE(FileExists(install.Root + "mount.args"));
  EXPECT_FALSE(FileExists(install.Root + "umount.args"));
  // The log message names the fstab file that was searched.
  EXPECT_NE(Log().find(" Add Connection " + other + " No entry of " + fstab + " mounts this folder.\r\n"),
            std::string::npos)
      << Log();
}

TEST_F(WinNetAPITest, ALineBreakNeverReachesTheCredentialsFile) {
  // A line break in the password could add a line such as username= to the credentials file, so
  // the call is refused before mount runs.
  EXPECT_FALSE(TWinNetAPI::NetAddConnection(share, "bob", "secret\nusername=root", false));
  EXPECT_FALSE(FileExists(install.Root + "mount.args"));
  EXPECT_NE(Log().find("Add Connection " + share + " The user name or password holds a line break."),
            std::string::npos);
}

TEST_F(WinNetAPITest, ErrorsAreShownOnlyWhenAsked) {
  std::vector<std::string> shown;
  // The handler collects each text that would be shown in a message box.
  SetMessageBoxHandler([&](const std::string& text) { shown.push_back(text); });
  install.Write("mount.nomount", "");
  EXPECT_FALSE(TWinNetAPI::NetAddConnection(share, "bob", "secret", false));
  // With the last argument false, failures are only logged and nothing is shown.
  EXPECT_FALSE(TWinNetAPI::NetCancelConnection(root + "/nowhere", false, false));
  EXPECT_TRUE(shown.empty());
  // With true, the failure shows mount's output.
  EXPECT_FALSE(TWinNetAPI::NetAddConnection(share, "bob", "secret", true));
  EXPECT_EQ(shown, std::vector<std::string>{"mount: fake output"});
  // The handler is global; clearing it keeps later tests from pushing into this vector after it is
  // gone.
  SetMessageBoxHandler(nullptr);
}

TEST_F(WinNetAPITest, AShareIsConnectedOnlyWhileItsFolderIsMounted) {
  // The folder exists, but what it shows is the disk below it.
  EXPECT_FALSE(TWinNetAPI::isShareConnected(share));
  // A path below the share's folder is not connected either.
  EXPECT_FALSE(TWinNetAPI::isShareConnected(share + "/Brevane/Archive"));
  EXPECT_NE(Log().find(" " + share + " is not connected. The folder " + share + " is not mounted.\r\n"),
            std::string::npos)
      << Log();

  // Adding the cifs line to the table is all that changes, and it makes the check succeed.
  install.Write("mountinfo", "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n90 21 0:90 / " + share +
                                 " rw - cifs //nas/backup rw\n");
  EXPECT_TRUE(TWinNetAPI::isShareConnected(share));
}

TEST_F(WinNetAPITest, APlainFolderIsConnectedWhileItsVolumeAnswers) {
  // A folder that is not an fstab mount point counts as connected when its volume reports space,
  // and success logs nothing.
  EXPECT_TRUE(TWinNetAPI::isShareConnected(install.DataFolder));
  EXPECT_EQ(Log(), "");
  std::string missing = root + "/media/bob/USB";
  // A missing path fails, and the system's error text is logged.
  EXPECT_FALSE(TWinNetAPI::isShareConnected(missing));
  EXPECT_NE(Log().find(" " + missing + " is not connected. No such file or directory\r\n"), std::string::npos)
      << Log();

  // A volume without any size is not connected, and nothing is logged.
  std::string before = Log();
  // The replaced reader reports success but fills zeros after its first field.
  SetVolumeSpaceReader([](const std::string&, TVolumeSpace& space) {
    space = TVolumeSpace{4096, 0, 0, 0};
    return 0;
  });
  EXPECT_FALSE(TWinNetAPI::isShareConnected(install.DataFolder));
  EXPECT_EQ(Log(), before);
}

TEST_F(WinNetAPITest, CallersCanUseAFakeConnector) {
  // The fake connector accepts only the password given to AddShare; a wrong one logs Permission
  // denied.
  auto fake = std::make_shared<TFakeShareConnector>();
  fake->AddShare(share, "secret");
  SetShareConnector(fake);
  EXPECT_FALSE(TWinNetAPI::isShareConnected(share));
  EXPECT_FALSE(TWinNetAPI::NetAddConnection(share, "bob", "wrong", false));
  EXPECT_NE(Log().find("Add Connection " + share + " Permission denied"), std::string::npos);
  EXPECT_TRUE(TWinNetAPI::NetAddConnection(share, "bob", "secret", false));
  EXPECT_TRUE(TWinNetAPI::isShareConnected(share));
  EXPECT_TRUE(TWinNetAPI::NetCancelConnection(share, false, false));
  EXPECT_FALSE(fake->Mounted(share));
  // Both connect attempts reached the fake, the failed one included.
  EXPECT_EQ(fake->ConnectCalls, 2);
  EXPECT_EQ(fake->LastUserName, "bob");
}

// As root: a tmpfs entry mounted and unmounted for real.
TEST_F(WinNetAPITest, RealMountAndUnmount) {
  std::string output;
  std::string probe = root + "/probe";
  CreateFolderPath(probe);
  // Skipped unless the test runs as root and the system allows a tmpfs mount, which is first tried
  // on a scratch folder.
  if (!RunsAsRoot() || RunAndWait({"/bin/mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", probe}, output) != 0)
    GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << output;
  RunAndWait({"/bin/umount", probe}, output);

  std::string folder = root + "/mnt/ram";
  CreateFolderPath(folder);
  install.Write("fstab", "tmpfs " + folder + " tmpfs size=1m,mode=0700 0 0\n");
  // With an empty mount-info path the checks below see the real tmpfs mount, which the test's
  // table would not list.
  SetMountInfoPath("");
  SetShareConnector(std::make_shared<TMountShareConnector>(
      TMountShareConnector::TSettings{fstab, "/bin/mount", "/bin/umount", true}));
  // Its destructor unmounts the folder if a failed assertion leaves it mounted.
  struct TUnmount {
    std::string folder;
    ~TUnmount() {
      std::string ignored;
      if (IsMountPoint(folder)) RunAndWait({"/bin/umount", folder}, ignored);
    }
  } unmount{folder};

  EXPECT_FALSE(TWinNetAPI::isShareConnected(folder));
  // A tmpfs entry needs no credentials, so the user name and password are empty.
  ASSERT_TRUE(TWinNetAPI::NetAddConnection(folder, "", "", false)) << Log();
  EXPECT_TRUE(IsMountPoint(folder));
  EXPECT_TRUE(TWinNetAPI::isShareConnected(folder));
  EXPECT_TRUE(TWinNetAPI::NetCancelConnection(folder, false, false)) << Log();
  EXPECT_FALSE(TWinNetAPI::isShareConnected(folder));
}
