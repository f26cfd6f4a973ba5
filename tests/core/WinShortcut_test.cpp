/*
 * Tests that TWinShortcut reads and writes Windows shortcut files. The little-endian helpers build
 * shortcut images byte by byte, Place drops them into the test install root, and Open reads one
 * back by setting the folder and file name before OpenShortcut. Files written by SaveShortcut are
 * compared with hand-made ones and with what was set before saving. Cut or patched files must
 * raise EInOutError, and a missing file or a folder must raise EFOpenError. The last test checks
 * how file names and folders are normalised.
 */
#include "core/WinShortcut.h"

#include "core/ShellCommands.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "tests/support/TestInstall.h"

namespace {

// Writes the low 16 bits of v, low byte first, and drops any higher bits; 0x0341 appends 0x41 and
// then 0x03.
void Le16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
// Writes the low half before the high half, so 0x4C appends 4C 00 00 00.
void Le32(std::string& out, uint32_t v) {
  Le16(out, v & 0xFFFF);
  Le16(out, v >> 16);
}
const std::string kClsid("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);

// Builds the fixed 76-byte header: 4 + 16 + 4 + 4 + 24 + 4 + 4 + 4 + 2 + 10 bytes. The damage test
// relies on this size when it places the ID list at offset 76.
std::string Header(uint32_t flags, int32_t iconIndex, int32_t show, uint16_t hotKey) {
  std::string h;
  Le32(h, 0x4C);
  h += kClsid;
  Le32(h, flags);
  Le32(h, 0x10);          // attributes: a directory
  h.append(3 * 8, '\0');  // times
  Le32(h, 0);             // file size
  Le32(h, uint32_t(iconIndex));
  Le32(h, uint32_t(show));
  Le16(h, hotKey);
  // These ten zero bytes bring the header to 76 bytes.
  h.append(10, '\0');
  return h;
}

// Writes a 16-bit byte count followed by the text, with no terminating NUL.
std::string AnsiStringData(const std::string& text) {
  std::string s;
  Le16(s, uint32_t(text.size()));
  return s + text;
}

// A shortcut as Windows writes one for a share: an ID list, a link info block
// with only the ANSI network name and a path suffix, ANSI string data.
std::string HandMadeNetworkLink() {
  // Icon index 2, show value 3 and hot key 0x0341 are the values the first test expects to match a
  // saved shortcut: IconIndex 2, RunWindow 3, and hot key 0x41 with hkShift | hkCtrl.
  std::string link = Header(0x01 | 0x02 | 0x04 | 0x10 | 0x20 | 0x40, 2, 3, 0x0341);
  // The item's first two bytes hold its own size, 0x14 = 20, which is 4 bytes here plus 16 below.
  std::string root("\x14\x00\x1F\x50", 4);
  root += std::string("\xE0\x4F\xD0\x20\xEA\x3A\x69\x10\xA2\xD8\x08\x00\x2B\x30\x30\x9D", 16);
  // The list size of 22 counts the 20-byte item and the two-byte zero terminator written after it,
  // but not the size field. That makes the list take 2 + 22 bytes in the file.
  Le16(link, uint32_t(root.size() + 2));
  link += root;
  Le16(link, 0);

  std::string netName("\\\\srv\\vm", 8);
  std::string cnrl;
  // The block size is a five-field, 20-byte head plus the 8-byte name and its NUL, which is 29.
  Le32(cnrl, 0x14 + uint32_t(netName.size()) + 1);
  Le32(cnrl, 0x02);  // ValidNetType
  Le32(cnrl, 0x14);  // NetNameOffset: ANSI only
  Le32(cnrl, 0);
  Le32(cnrl, 0x00020000);
  cnrl += netName + '\0';
  std::string suffix = std::string("images") + '\0';
  std::string info;
  // The link info size is its 28-byte head plus 29 bytes of network block plus 7 bytes for
  // "images" and its NUL, which is 64.
  Le32(info, uint32_t(0x1C + cnrl.size() + suffix.size()));
  Le32(info, 0x1C);
  Le32(info, 0x02);
  Le32(info, 0);
  Le32(info, 0);
  // The network block starts right after the 28-byte head.
  Le32(info, 0x1C);
  // The suffix starts right after the network block, at 28 + 29 = 57.
  Le32(info, uint32_t(0x1C + cnrl.size()));
  link += info + cnrl + suffix;

  // The four strings are read as description, working directory, arguments and icon file, in that
  // order, which is why the saved shortcut in the first test matches.
  link += AnsiStringData("VM share");
  link += AnsiStringData("C:\\work");
  link += AnsiStringData("-x");
  link += AnsiStringData("C:\\icons\\a.ico");
  // These four zero bytes close the file, and they are the only bytes the cut loop in the damage
  // test never removes.
  Le32(link, 0);
  return link;
}

// A network location that carries its share only in the ID list.
std::string HandMadeIdListOnlyLink() {
  // Icon index 0 and show value 1. This image has no link info block.
  std::string link = Header(0x01 | 0x04 | 0x80, 0, 1, 0);
  std::string root("\x14\x00\x1F\x58", 4);
  root += std::string("\x60\x2C\x8D\x20\xEA\x3A\x69\x10\xA2\xD7\x08\x00\x2B\x30\x30\x9D", 16);
  // The share comes first, then a provider name, each ending in a NUL.
  std::string location = std::string("\\\\nas\\backup") + '\0' + "Microsoft Windows Network" + '\0';
  std::string net;
  // The item size is 2 bytes of size, 2 marker bytes, the location text and a 2-byte zero tail.
  Le16(net, uint32_t(4 + location.size() + 2));
  net += "\xC3\x81";
  net += location;
  Le16(net, 0);
  // The list size counts the 20-byte root, the network item and the 2-byte terminator.
  Le16(link, uint32_t(root.size() + net.size() + 2));
  link += root + net;
  Le16(link, 0);
  std::string name = "Backup place";
  // The description is stored as a character count followed by one 16-bit unit per ASCII
  // character.
  Le16(link, uint32_t(name.size()));
  for (char c : name) Le16(link, uint8_t(c));
  Le32(link, 0);
  return link;
}

// A fixture whose helpers read and place shortcuts inside the per-test install root.
class ShortcutTest : public InstallTest {
 protected:
  // The folder and name must be set before OpenShortcut runs. Open errors propagate to the caller,
  // which lets the tests check their exception types.
  TWinShortcut Open(const std::string& name) {
    TWinShortcut s;
    s.SetShortcutPath(install.Root);
    s.SetShortcutFileName(name);
    s.OpenShortcut();
    return s;
  }
  std::string Place(const std::string& name, const std::string& bytes) {
    return install.Write(name, bytes);
  }
};

// Compares every user-visible property but not the file names, since the two shortcuts live in
// different files.
void ExpectSameProperties(const TWinShortcut& a, const TWinShortcut& b) {
  EXPECT_EQ(a.Target, b.Target);
  EXPECT_EQ(a.Description, b.Description);
  EXPECT_EQ(a.WorkingDirectory, b.WorkingDirectory);
  EXPECT_EQ(a.Arguments, b.Arguments);
  EXPECT_EQ(a.IconFile, b.IconFile);
  EXPECT_EQ(a.IconIndex, b.IconIndex);
  EXPECT_EQ(a.RunWindow, b.RunWindow);
  EXPECT_EQ(a.HotKey, b.HotKey);
  EXPECT_EQ(a.HotKeyModifiers, b.HotKeyModifiers);
}

TEST_F(ShortcutTest, OurFileAndAHandMadeOneReadBackAlike) {
  Place("hand.lnk", HandMadeNetworkLink());
  TWinShortcut hand = Open("hand.lnk");
  // The target is the network name joined to the path suffix by a backslash: "\\srv\vm" + "\" +
  // "images".
  EXPECT_EQ(hand.Target, "\\\\srv\\vm\\images");
  EXPECT_EQ(hand.Description, "VM share");
  EXPECT_EQ(hand.HotKey, 0x0341);
  EXPECT_EQ(hand.HotKeyModifiers, hkShift | hkCtrl);

  TWinShortcut ours;
  ours.SetShortcutPath(install.Root);
  ours.SetShortcutFileName("ours.lnk");
  ours.Target = "\\\\srv\\vm\\images";
  ours.Description = "VM share";
  ours.WorkingDirectory = "C:\\work";
  ours.Arguments = "-x";
  ours.IconFile = "C:\\icons\\a.ico";
  ours.IconIndex = 2;
  ours.RunWindow = 3;
  // Only the low byte is set here. The read-back must still equal the hand-made 0x0341, so saving
  // rebuilds the high byte from HotKeyModifiers.
  ours.HotKey = 0x41;
  ours.HotKeyModifiers = hkShift | hkCtrl;
  ours.SaveShortcut();
  ExpectSameProperties(Open("ours.lnk"), hand);
}

TEST_F(ShortcutTest, RoundTrips) {
  struct Case {
    std::string target;
    std::string description;
  } cases[] = {
      {"\\\\server\\share", ""},
      {"\\\\server\\share\\deep\\folder", "with suffix"},
      {"C:\\Data\\w10.vmx", "a local target"},
      {"\\\\s\xC3\xA9rver\\caf\xC3\xA9", "non-ASCII \xE2\x82\xAC"},
      {"", "only a description"},
  };
  // Every case rewrites the same t.lnk, so each read sees only its own save.
  for (const auto& c : cases) {
    TWinShortcut s;
    s.SetShortcutPath(install.Root);
    s.SetShortcutFileName("t.lnk");
    s.Target = c.target;
    s.Description = c.description;
    s.HotKey = 0x0870;  // the stored modifier bits give way to HotKeyModifiers
    s.HotKeyModifiers = hkAlt | hkExt;
    s.SaveShortcut();
    TWinShortcut r = Open("t.lnk");
    EXPECT_EQ(r.Target, c.target);
    EXPECT_EQ(r.Description, c.description);
    // 0x0870 reads back as 0x0C70: the key byte 0x70 is kept and the high byte becomes the stored
    // bits of hkAlt | hkExt.
    EXPECT_EQ(r.HotKey, 0x0C70);
    EXPECT_EQ(r.HotKeyModifiers, hkAlt | hkExt);
  }
}

// With no link info, the target comes from the share in the ID list item and the description from
// the 16-bit string.
TEST_F(ShortcutTest, ANetworkLocationWithOnlyAnIdList) {
  Place("place.lnk", HandMadeIdListOnlyLink());
  TWinShortcut s = Open("place.lnk");
  EXPECT_EQ(s.Target, "\\\\nas\\backup");
  EXPECT_EQ(s.Description, "Backup place");
}

TEST_F(ShortcutTest, TheTargetHoldsAtMost260Characters) {
  std::string longTarget = "\\\\srv\\";
  // Adds 300 two-byte UTF-8 characters after the 6-character prefix, 306 characters in all.
  for (int i = 0; i < 300; ++i) longTarget += "\xC3\xA9";
  TWinShortcut s;
  s.SetShortcutPath(install.Root);
  s.SetShortcutFileName("long.lnk");
  s.Target = longTarget;
  s.SaveShortcut();
  std::string expected = "\\\\srv\\";
  // 6 + 254 = 260 characters survive, cut on whole characters rather than bytes.
  for (int i = 0; i < 254; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(Open("long.lnk").Target, expected);
}

TEST_F(ShortcutTest, DamagedFilesRaise) {
  std::string good = HandMadeNetworkLink();
  // Every cut before the closing extra-data block loses something that is read.
  for (size_t size = 0; size + 4 < good.size(); ++size) {
    Place("cut.lnk", good.substr(0, size));
    EXPECT_THROW(Open("cut.lnk"), EInOutError) << "size " << size;
  }

  const size_t infoAt = 76 + 2 + 22;  // after the header and the ID list
  // The network block follows the 28-byte link info head.
  const size_t cnrlAt = infoAt + 0x1C;
  struct Patch {
    size_t at;
    std::string bytes;
  } patches[] = {
      {0, std::string("\x4D\x00", 2)},                 // header size
      {4, "X"},                                        // class id
      {cnrlAt + 8, std::string("\xFF\x00", 2)},        // net name offset outside the block
      {cnrlAt + 0x14 + 8, "X"},                        // net name without its NUL
      {infoAt, std::string("\xFF\xFF\x00\x00", 4)},    // link info longer than the file
      {76, std::string("\x02\x00", 2)},                // ID list without its terminator
  };
  // Each patch is applied to a fresh copy, so every file carries exactly one fault.
  for (const auto& p : patches) {
    std::string bad = good;
    bad.replace(p.at, p.bytes.size(), p.bytes);
    Place("bad.lnk", bad);
    EXPECT_THROW(Open("bad.lnk"), EInOutError) << "at " << p.at;
  }
}

TEST_F(ShortcutTest, MissingFileRaises) {
  EXPECT_THROW(Open("missing.lnk"), EFOpenError);
  // A folder whose name ends in .lnk must fail the same way as a missing file.
  CreateFolderPath(install.Root + "folder.lnk");
  EXPECT_THROW(Open("folder.lnk"), EFOpenError);
}

TEST_F(ShortcutTest, NameAndFolderRules) {
  TWinShortcut s;
  s.SetShortcutFileName("target");
  // ".LNK" is appended when the name does not already end in .lnk, compared without regard to
  // case.
  EXPECT_EQ(s.ShortcutFileName(), "target.LNK");
  s.SetShortcutFileName("x.LnK");
  EXPECT_EQ(s.ShortcutFileName(), "x.LnK");
  s.SetShortcutFileName("x.lnk.bak");
  // ".lnk.bak" does not end in .lnk, so the extension is still appended.
  EXPECT_EQ(s.ShortcutFileName(), "x.lnk.bak.LNK");

  s.SetShortcutPath("/places/one");
  // A trailing slash is added to a non-empty folder; an empty folder stays empty.
  EXPECT_EQ(s.ShortcutPath(), "/places/one/");
  EXPECT_EQ(s.FullName(), "/places/one/x.lnk.bak.LNK");
  s.SetShortcutPath("");
  EXPECT_EQ(s.ShortcutPath(), "");

  s.SetShortcutPath("/places/one/");
  // Choosing a special folder clears the explicit folder, and FullName then resolves through the
  // shell folder for that id.
  s.SetSpecialFolder(CSIDL_SYSTEM);
  EXPECT_EQ(s.ShortcutPath(), "");
  EXPECT_EQ(s.FullName(), TShell::GetShellFolder(CSIDL_SYSTEM) + "x.lnk.bak.LNK");
}

}  // namespace
