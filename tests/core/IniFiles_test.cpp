/*
 * Tests the two INI readers against exact file bytes. TMemIniFile loads the whole file, answers
 * from memory, and rewrites everything on Save. TIniFile changes the file on disk at each write
 * and leaves every other line as it was. TbvnIniFile saves when it is destroyed. The IniTest
 * fixture writes each case's bytes to test.ini in the install's data folder and reads the raw
 * bytes back afterwards.
 */
#include "core/IniFiles.h"

#include <atomic>
#include <thread>

#include "core/bvnIniFile.h"
#include "core/SupportLog.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "tests/support/TestInstall.h"

namespace {

// Prepends the little-endian byte-order mark to the UTF-16LE form of the text.
std::string Utf16LE(const std::string& utf8) { return "\xFF\xFE" + Utf8ToUtf16LE(utf8); }

std::string Utf16BE(const std::string& utf8) {
  std::string units = Utf8ToUtf16LE(utf8);
  // Swapping each pair of bytes turns little-endian code units into big-endian ones. The condition
  // i + 1 < size keeps an odd last byte from being read past.
  for (size_t i = 0; i + 1 < units.size(); i += 2) std::swap(units[i], units[i + 1]);
  return "\xFE\xFF" + units;
}

// Each line tests one parsing rule: a key before any section, a comment, a header with blanks, a
// quoted value, a hex number, a non-number, a key line without "=", "name" repeating "Name" in
// another case, a commented key, and "[MAIN]" repeating a header.
const char* const kMixedFixture =
    "stray=before any section\r\n"
    "; a comment\r\n"
    "[ Main ]\r\n"
    "  Name = \"quoted value\"  \r\n"
    "count=0x1F\r\n"
    "bad=12a\r\n"
    "\r\n"
    "flag\r\n"
    "name=second of a duplicate key\r\n"
    ";key=commented out\r\n"
    "[other]\r\n"
    "k=v\r\n"
    "[MAIN]\r\n"
    "late=ignored under a repeated header\r\n";

class IniTest : public InstallTest {
 protected:
  // File returns the path that install.Write created, and Path builds the name of that same
  // test.ini again for reloading. Bytes gives the raw content, so the expectations compare every
  // byte.
  std::string File(const std::string& bytes) { return install.Write("data/test.ini", bytes); }
  std::string Path() const { return install.DataFolder + "test.ini"; }
  std::string Bytes() const { return TTestInstall::Read(Path()); }
};

TEST_F(IniTest, InMemoryReads) {
  TMemIniFile ini(File(kMixedFixture));
  struct Case {
    const char* section;
    const char* key;
    std::string value;
  } cases[] = {
      {"main", "NAME", "\"quoted value\""},  // quotes stay, blanks around go
      {"Main", "count", "0x1F"},
      {"main", "flag", "default"},           // a line without "="
      {"main", "stray", "default"},          // lines before the first section
      {"main", "late", "default"},           // lines under a repeated header
      {"main", "key", "default"},            // a comment
      {"OTHER", "K", "v"},
      {"missing", "k", "default"},
  };
  // Section and key are matched without regard to case. "main"/"NAME" finds the first "Name" line,
  // not the later "name" duplicate.
  for (const auto& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.value) << c.section << "/" << c.key;
  // "0x1F" reads as 31, so a hex prefix is accepted. "12a" is not a whole number, so the default
  // -1 comes back.
  EXPECT_EQ(ini.ReadInteger("main", "count", -1), 31);
  EXPECT_EQ(ini.ReadInteger("main", "bad", -1), -1);
  EXPECT_TRUE(ini.SectionExists("MAIN"));
  // "stray" was a key line before any header, so it does not form a section.
  EXPECT_FALSE(ini.SectionExists("stray"));
  // Sections keep the spelling of their first header, and the repeated "[MAIN]" adds no second
  // entry.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Main", "other"}));
  // Both "Name" and "name" are listed, in file order. "flag" is listed too, even though ReadString
  // gave the default for it.
  EXPECT_EQ(ini.ReadSection("main"),
            (std::vector<std::string>{"Name", "count", "bad", "flag", "name"}));
  EXPECT_EQ(ini.ReadSectionValues("main"),
            (std::vector<std::string>{"Name=\"quoted value\"", "count=0x1F", "bad=12a", "flag",
                                      "name=second of a duplicate key"}));
}

// Without a mark, UTF-8 bytes and single-byte Windows-1252 text both count as Ansi. In every case
// ReadString returns the same UTF-8 text.
TEST_F(IniTest, InMemoryEncodings) {
  struct Case {
    std::string bytes;
    TTextEncoding encoding;
  } cases[] = {
      {"[s]\r\nk=caf\xC3\xA9\r\n", TTextEncoding::Ansi},
      {"[s]\nk=caf\xE9\n", TTextEncoding::Ansi},  // Windows-1252
      {"\xEF\xBB\xBF[s]\r\nk=caf\xC3\xA9\r\n", TTextEncoding::UTF8},
      {Utf16LE("[s]\r\nk=caf\xC3\xA9"), TTextEncoding::UTF16LE},
      {Utf16BE("[s]\nk=caf\xC3\xA9"), TTextEncoding::UTF16BE},
  };
  for (const auto& c : cases) {
    TMemIniFile ini(File(c.bytes));
    EXPECT_EQ(ini.ReadString("s", "k", ""), "caf\xC3\xA9");
    EXPECT_EQ(ini.Encoding(), c.encoding);
  }
}

// Save writes the sections from memory: "[Main]" with its first spelling, no comments, no lines
// before the first section or under the repeated header, and a blank line after each section. Each
// CR and each LF in a value becomes one blank, so "one\r\n[injected]" turns into "one
// [injected]".
TEST_F(IniTest, InMemorySaveWritesExactBytes) {
  TMemIniFile ini(File(kMixedFixture));
  EXPECT_FALSE(ini.Modified());
  ini.WriteString("other", "k", "line one\r\n[injected]\r\nx=1");
  ini.WriteString("main", "added", "v");
  ini.WriteString("New", "n", " padded ");
  ini.WriteInteger("New", "i", -5);
  ini.DeleteKey("main", "bad");
  // Modified turns true with the first change and is reset by Save.
  EXPECT_TRUE(ini.Modified());
  ini.Save();
  EXPECT_FALSE(ini.Modified());
  EXPECT_EQ(Bytes(),
            "[Main]\r\nName=\"quoted value\"\r\ncount=0x1F\r\nflag\r\nname=second of a duplicate key\r\n"
            "added=v\r\n\r\n"
            "[other]\r\nk=line one  [injected]  x=1\r\n\r\n"
            "[New]\r\nn= padded \r\ni=-5\r\n\r\n");
  // Reloading shows that the flattened value did not create an "injected" section, and that "
  // padded " is read back with its outer blanks trimmed.
  TMemIniFile again(Path());
  EXPECT_FALSE(again.SectionExists("injected"));
  EXPECT_EQ(again.ReadString("new", "n", ""), "padded");
}

TEST_F(IniTest, InMemorySaveRaisesWhenTheFolderIsMissing) {
  // Constructing on a path whose folder is missing does not fail. Only Save raises EFCreateError.
  TMemIniFile ini(install.Root + "no/folder/x.ini");
  ini.WriteString("s", "k", "v");
  EXPECT_THROW(ini.Save(), EFCreateError);
}

// The direct update: each case starts from the fixture, runs one change and
// expects the whole file.
const char* const kDirectFixture =
    "; settings\r\n"
    "[General]\r\n"
    "  config.version = 1.0\r\n"
    "Backup.Enabled=false\r\n"
    "\r\n"
    "[ jobs ]\r\n"
    "job1=\"/vm/a.vmx\"\r\n"
    "; keep me\r\n"
    "job2='/vm/b.vmx'\r\n"
    "[last]\r\n"
    "x=1";  // no line end at the end of the file

// A matched key keeps its own spelling. A new key goes after the section's last line and before
// the blank line. A file that lacks a final line end gets "\r\n" before the appended line. A new
// section is added at the end with no blank line. Erasing a section removes everything up to the
// next header, comments included.
TEST_F(IniTest, DirectChangesLeaveEveryOtherLineAsItWas) {
  struct Case {
    const char* what;
    std::function<void(TIniFile&)> change;
    std::string expected;
  } cases[] = {
      {"replace keeps the key's spelling",
       [](TIniFile& f) { f.WriteString("general", "backup.enabled", "true"); },
       "; settings\r\n[General]\r\n  config.version = 1.0\r\nBackup.Enabled=true\r\n\r\n[ jobs ]\r\n"
       "job1=\"/vm/a.vmx\"\r\n; keep me\r\njob2='/vm/b.vmx'\r\n[last]\r\nx=1"},
      {"add a key after the section's last line",
       [](TIniFile& f) { f.WriteString("General", "New.Key", "v"); },
       "; settings\r\n[General]\r\n  config.version = 1.0\r\nBackup.Enabled=false\r\nNew.Key=v\r\n\r\n"
       "[ jobs ]\r\njob1=\"/vm/a.vmx\"\r\n; keep me\r\njob2='/vm/b.vmx'\r\n[last]\r\nx=1"},
      {"add a key to the last section",
       [](TIniFile& f) { f.WriteString("last", "y", "2"); },
       "; settings\r\n[General]\r\n  config.version = 1.0\r\nBackup.Enabled=false\r\n\r\n[ jobs ]\r\n"
       "job1=\"/vm/a.vmx\"\r\n; keep me\r\njob2='/vm/b.vmx'\r\n[last]\r\nx=1\r\ny=2\r\n"},
      {"add a section at the end",
       [](TIniFile& f) { f.WriteString("job3", "IsSelected", "true"); },
       "; settings\r\n[General]\r\n  config.version = 1.0\r\nBackup.Enabled=false\r\n\r\n[ jobs ]\r\n"
       "job1=\"/vm/a.vmx\"\r\n; keep me\r\njob2='/vm/b.vmx'\r\n[last]\r\nx=1\r\n[job3]\r\nIsSelected=true\r\n"},
      {"delete a key",
       [](TIniFile& f) { f.DeleteKey("JOBS", "JOB1"); },
       "; settings\r\n[General]\r\n  config.version = 1.0\r\nBackup.Enabled=false\r\n\r\n[ jobs ]\r\n"
       "; keep me\r\njob2='/vm/b.vmx'\r\n[last]\r\nx=1"},
      {"erase a section",
       [](TIniFile& f) { f.EraseSection("jobs"); },
       "; settings\r\n[General]\r\n  config.version = 1.0\r\nBackup.Enabled=false\r\n\r\n[last]\r\nx=1"},
      {"a value with line breaks stays on its line",
       [](TIniFile& f) { f.WriteString("last", "x", "a\r\n[evil]\nb=1"); },
       "; settings\r\n[General]\r\n  config.version = 1.0\r\nBackup.Enabled=false\r\n\r\n[ jobs ]\r\n"
       "job1=\"/vm/a.vmx\"\r\n; keep me\r\njob2='/vm/b.vmx'\r\n[last]\r\nx=a  [evil] b=1"},
      {"deleting what is not there changes nothing",
       [](TIniFile& f) { f.DeleteKey("jobs", "job9"); f.EraseSection("nothing"); },
       kDirectFixture},
  };
  // Each case gets a fresh copy of the fixture, because File rewrites test.ini before the change.
  for (const auto& c : cases) {
    TIniFile ini(File(kDirectFixture));
    c.change(ini);
    EXPECT_EQ(Bytes(), c.expected) << c.what;
  }
}

// Direct reads trim blanks and then one pair of matching quotes, either double or single. So "d =
// \" both \" " gives " both ", while the mismatched "\"x'" stays as it is. A line without "="
// reads as the default here but appears as "bare=" in ReadSectionValues. Comment lines are never
// keys.
TEST_F(IniTest, DirectReads) {
  TIniFile ini(File(std::string(kDirectFixture) + "\r\n[q]\r\nd = \" both \" \r\ns='one'\r\nmixed=\"x'\r\nbare\r\n"));
  EXPECT_EQ(ini.ReadString("GENERAL", "Config.Version", ""), "1.0");
  EXPECT_EQ(ini.ReadString("jobs", "job1", ""), "/vm/a.vmx");
  EXPECT_EQ(ini.ReadString("jobs", "job2", ""), "/vm/b.vmx");
  EXPECT_EQ(ini.ReadString("q", "d", ""), " both ");
  EXPECT_EQ(ini.ReadString("q", "mixed", ""), "\"x'");
  EXPECT_EQ(ini.ReadString("q", "bare", "default"), "default");
  EXPECT_EQ(ini.ReadString("jobs", "; keep me", "default"), "default");
  EXPECT_EQ(ini.ReadString("nothing", "x", "default"), "default");
  EXPECT_TRUE(ini.SectionExists("JOBS"));
  EXPECT_FALSE(ini.SectionExists("job1"));
  EXPECT_EQ(ini.ReadSection("jobs"), (std::vector<std::string>{"job1", "job2"}));
  EXPECT_EQ(ini.ReadSectionValues("jobs"), (std::vector<std::string>{"job1=/vm/a.vmx", "job2=/vm/b.vmx"}));
  EXPECT_EQ(ini.ReadSectionValues("q"),
            (std::vector<std::string>{"d= both ", "s=one", "mixed=\"x'", "bare="}));
  EXPECT_TRUE(ini.ReadSection("nothing").empty());
}

// A new file gets CR LF line ends and no trailing blank line. An LF file stays LF, the UTF-8 mark
// stays, and UTF-16 files of either byte order are written back in their own encoding. With a
// missing folder, the write itself raises EFCreateError.
TEST_F(IniTest, DirectWritesCreateTheFileAndKeepItsEncoding) {
  TIniFile created(install.DataFolder + "new.ini");
  created.WriteString("General", "config.version", "1.0");
  created.WriteString("General", "Backup.Enabled", "true");
  EXPECT_EQ(TTestInstall::Read(created.FileName()),
            "[General]\r\nconfig.version=1.0\r\nBackup.Enabled=true\r\n");

  TIniFile lf(File("[s]\nk=1\n"));
  lf.WriteString("s", "n", "2");
  EXPECT_EQ(Bytes(), "[s]\nk=1\nn=2\n");

  TIniFile bom(File("\xEF\xBB\xBF[s]\r\nk=1\r\n"));
  bom.WriteString("s", "k", "caf\xC3\xA9");
  EXPECT_EQ(Bytes(), "\xEF\xBB\xBF[s]\r\nk=caf\xC3\xA9\r\n");

  TIniFile le(File(Utf16LE("[s]\r\n")));
  le.WriteString("s", "k", "\xC3\xA9");
  EXPECT_EQ(Bytes(), Utf16LE("[s]\r\nk=\xC3\xA9\r\n"));

  TIniFile be(File(Utf16BE("[s]\n")));
  be.WriteString("s", "k", "v");
  EXPECT_EQ(Bytes(), Utf16BE("[s]\nk=v\n"));
  EXPECT_EQ(be.ReadString("s", "k", ""), "v");

  TIniFile nowhere(install.Root + "no/folder/x.ini");
  EXPECT_THROW(nowhere.WriteString("s", "k", "v"), EFCreateError);
}

TEST_F(IniTest, AReaderNeverSeesAHalfWrittenFile) {
  TIniFile writer(File(kDirectFixture));
  std::atomic<bool> done{false};
  std::atomic<int> misses{0}, reads{0};
  // The reader reloads the whole file in a loop. TMemIniFile keeps the quotes, so job2 must read
  // exactly "'/vm/b.vmx'". Any partly written file would make it differ and count as a miss.
  std::thread reader([&] {
    while (!done) {
      TMemIniFile ini(Path());
      if (ini.ReadString("jobs", "job2", "") != "'/vm/b.vmx'") ++misses;
      ++reads;
    }
  });
  // Value lengths vary so the file grows and shrinks: i = 49 writes 49 * 40 = 1960 characters, and
  // i = 50 writes an empty value.
  for (int i = 0; i < 300; ++i) writer.WriteString("General", "counter", std::string(i % 50 * 40, 'x'));
  done = true;
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(misses, 0);
}

// TbvnIniFile writes only when something changed. A written value is saved when the object leaves
// scope, with a blank line after the section. AutoSave = false keeps the old bytes.
TEST_F(IniTest, SelfSavingIniFile) {
  install.UseAsProgram("brevaneWorker");
  std::string path = install.DataFolder + "vminfo.metadata";
  { TbvnIniFile untouched(path); }
  EXPECT_FALSE(FileExists(path));

  {
    TbvnIniFile ini(path);
    ini.WriteString("VM", "Name", "w10");
  }
  EXPECT_EQ(TTestInstall::Read(path), "[VM]\r\nName=w10\r\n\r\n");

  {
    TbvnIniFile ini(path);
    ini.AutoSave = false;
    ini.WriteString("VM", "Name", "changed");
  }
  EXPECT_EQ(TTestInstall::Read(path), "[VM]\r\nName=w10\r\n\r\n");

  std::string nowhere = install.Root + "no/folder/job.metadata";
  {
    // The explicit Save raises. The destructor then tries again, and the test expects it to add a
    // line naming the path and the exception to the system log instead of throwing.
    TbvnIniFile ini(nowhere);
    ini.WriteString("Job", "k", "v");
    EXPECT_THROW(ini.Save(), EFCreateError);
  }  // the destructor tries again, logs, and does not throw
  EXPECT_NE(TTestInstall::Read(SystemLogFolder + SystemLogFile)
                .find("Error writing file " + nowhere + " Error Details: EFCreateError/Cannot create file"),
            std::string::npos);
}

}  // namespace
