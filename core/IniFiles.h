// The in-memory ini file: the whole file is loaded, read and changed in
// memory, and written back as a whole by Save().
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
