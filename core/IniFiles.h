// The two ini engines. TMemIniFile: the whole file is loaded, read and
// changed in memory, and written back as a whole by Save(). TIniFile: every
// write changes the file at once, key by key, and leaves every other line as
// it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Text.h"

class TMemIniFile {
 public:
  // Loads the file when it exists; a missing file gives an empty ini.
  explicit TMemIniFile(const std::string& fileName);
  virtual ~TMemIniFile() = default;

  const std::string& FileName() const { return fileName_; }
  TTextEncoding Encoding() const { return encoding_; }
  bool Modified() const { return modified_; }

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // The stored value unchanged (double quotes stay); the fallback when the
  // section or key is missing or the key came from a line without "=".
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t fallback) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(const std::string& section) const;
  std::vector<std::string> ReadSectionValues(const std::string& section) const;

  // A line break in the value becomes a blank, so no value adds lines.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int32_t value);
  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& key);

  // Every section as "[name]", its "name=value" lines and one empty line,
  // UTF-8 without byte-order mark, CR LF. Raises EFCreateError.
  std::string SaveText() const;
  void Save();

 private:
  struct TEntry {
    std::string Name;
    std::string Value;
    bool HasValue = false;
  };
  struct TSection {
    std::string Name;
    std::vector<TEntry> Entries;
  };

  void Load();
  const TSection* FindSection(const std::string& name) const;
  TSection* FindSection(const std::string& name);
  static const TEntry* FindEntry(const TSection& section, const std::string& key);

  std::string fileName_;
  TTextEncoding encoding_ = TTextEncoding::Ansi;
  std::vector<TSection> sections_;
  bool modified_ = false;
};

// The direct key-by-key update. Every call reads the file as it is now; every
// change is written to a temporary file beside it and renamed over it, so a
// reader in another process sees the old or the new file, never a torn one.
// Lines other than the one changed keep their bytes, order and line ends; the
// file keeps its encoding (a UTF-8 or UTF-16 byte-order mark stays).
// Section and key names compare without regard to case; lines beginning with
// ";" are comments.
class TIniFile {
 public:
  explicit TIniFile(const std::string& fileName) : fileName_(fileName) {}

  const std::string& FileName() const { return fileName_; }

  bool SectionExists(const std::string& section) const;
  // The value trimmed, without one pair of surrounding double or single
  // quotes; the fallback when the key is missing or its line has no "=".
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  // Key names in file order, and their "name=value" lines with values read
  // as ReadString reads them.
  std::vector<std::string> ReadSection(const std::string& section) const;
  std::vector<std::string> ReadSectionValues(const std::string& section) const;

  // Replaces the value (the key keeps its spelling in the file), or adds the
  // key at the end of its section, or the section at the end of the file;
  // creates the file when it is missing. A line break in the value becomes a
  // blank. Raises EFCreateError when the file cannot be written.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void DeleteKey(const std::string& section, const std::string& key);
  // Removes the header and every line up to the next header.
  void EraseSection(const std::string& section);
  // Every write has already reached the disk when it returns.
  void UpdateFile() {}

 private:
  std::string fileName_;
};
