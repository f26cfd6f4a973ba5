#include "core/IniFiles.h"

#include "platform/Files.h"

namespace {

std::string OneLine(const std::string& value) {
  std::string v = value;
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  return v;
}

}  // namespace

TMemIniFile::TMemIniFile(const std::string& fileName) : fileName_(fileName) { Load(); }

void TMemIniFile::Load() {
  auto bytes = ReadFileBytes(fileName_);
  if (!bytes) return;
  TDecodedText decoded = DecodeText(*bytes);
  encoding_ = decoded.Encoding;
  TSection* current = nullptr;
  bool repeated = false;
  for (const std::string& raw : SplitLines(decoded.Text)) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string name = Trim(line.substr(1, line.size() - 2));
      repeated = FindSection(name) != nullptr;
      if (!repeated) {
        sections_.push_back({name, {}});
        current = &sections_.back();
      }
      continue;
    }
    if (!current || repeated) continue;
    TEntry entry;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      entry.Name = line;
    } else {
      entry.Name = Trim(line.substr(0, eq));
      entry.Value = Trim(line.substr(eq + 1));
      entry.HasValue = true;
    }
    current->Entries.push_back(entry);
  }
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const std::string& name) const {
  for (const auto& s : sections_)
    if (SameText(s.Name, name)) return &s;
  return nullptr;
}

TMemIniFile::TSection* TMemIniFile::FindSection(const std::string& name) {
  for (auto& s : sections_)
    if (SameText(s.Name, name)) return &s;
  return nullptr;
}

const TMemIniFile::TEntry* TMemIniFile::FindEntry(const TSection& section, const std::string& key) {
  for (const auto& e : section.Entries)
    if (SameText(e.Name, key)) return &e;
  return nullptr;
}

bool TMemIniFile::SectionExists(const std::string& section) const {
  return FindSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(const std::string& section, const std::string& key) const {
  const TSection* s = FindSection(section);
  return s && FindEntry(*s, key);
}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& fallback) const {
  const TSection* s = FindSection(section);
  const TEntry* e = s ? FindEntry(*s, key) : nullptr;
  return e && e->HasValue ? e->Value : fallback;
}

int32_t TMemIniFile::ReadInteger(const std::string& section, const std::string& key,
                                 int32_t fallback) const {
  return StrToIntDef(ReadString(section, key, ""), fallback);
}

std::vector<std::string> TMemIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const auto& s : sections_) names.push_back(s.Name);
  return names;
}

std::vector<std::string> TMemIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> names;
  if (const TSection* s = FindSection(section))
    for (const auto& e : s->Entries) names.push_back(e.Name);
  return names;
}

std::vector<std::string> TMemIniFile::ReadSectionValues(const std::string& section) const {
  std::vector<std::string> lines;
  if (const TSection* s = FindSection(section))
    for (const auto& e : s->Entries) lines.push_back(e.HasValue ? e.Name + "=" + e.Value : e.Name);
  return lines;
}

void TMemIniFile::WriteString(const std::string& section, const std::string& key,
                              const std::string& value) {
  TSection* s = FindSection(section);
  if (!s) {
    sections_.push_back({section, {}});
    s = &sections_.back();
  }
  TEntry* e = const_cast<TEntry*>(FindEntry(*s, key));
  if (!e) {
    s->Entries.push_back({key, "", true});
    e = &s->Entries.back();
  }
  e->Value = OneLine(value);
  e->HasValue = true;
  modified_ = true;
}

void TMemIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TMemIniFile::EraseSection(const std::string& section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it)
    if (SameText(it->Name, section)) {
      sections_.erase(it);
      modified_ = true;
      return;
    }
}

void TMemIniFile::DeleteKey(const std::string& section, const std::string& key) {
  TSection* s = FindSection(section);
  if (!s) return;
  for (auto it = s->Entries.begin(); it != s->Entries.end(); ++it)
    if (SameText(it->Name, key)) {
      s->Entries.erase(it);
      modified_ = true;
      return;
    }
}

std::string TMemIniFile::SaveText() const {
  std::vector<std::string> lines;
  for (const auto& s : sections_) {
    lines.push_back("[" + s.Name + "]");
    for (const auto& e : s.Entries) lines.push_back(e.HasValue ? e.Name + "=" + e.Value : e.Name);
    lines.push_back("");
  }
  return JoinLinesCRLF(lines);
}

void TMemIniFile::Save() {
  WriteFileAtomically(fileName_, SaveText());
  modified_ = false;
}
