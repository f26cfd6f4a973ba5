/*
 * Two INI readers and writers. TMemIniFile loads the file once into sections of entries and
 * answers from memory. Its Save writes every section back in its own layout, so comments and blank
 * lines are not kept. TIniFile holds nothing in memory: every call reloads the file as lines with
 * their own line ends. Each write changes only the lines it concerns and rewrites the file
 * atomically in the encoding it was read in, so comments, blank lines and line ends survive. Both
 * match section and key names with SameText and skip lines that start with ";".
 */
#include "core/IniFiles.h"

#include "platform/Files.h"

namespace {

// Writers turn line breaks into spaces so that a value cannot start a new key or section on
// reload: "a\nb" is stored as "a b".
std::string OneLine(const std::string& value) {
  std::string v = value;
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  return v;
}

bool IsSectionHeader(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  // Only a trimmed line that both starts with "[" and ends with "]" is a header; "[]" gives an
  // empty name, while "[a] ;x" is not a header.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  name = Trim(t.substr(1, t.size() - 2));
  return true;
}

struct TKeyLine {
  std::string Name;
  std::string Value;
  bool HasValue = false;
};

bool IsKeyLine(const std::string& line, TKeyLine& key) {
  std::string t = Trim(line);
  std::string ignored;
  // Every other non-blank line is a key, with or without "=", so "flag" gives a key whose HasValue
  // is false.
  if (t.empty() || t[0] == ';' || IsSectionHeader(t, ignored)) return false;
  size_t eq = t.find('=');
  key.HasValue = eq != std::string::npos;
  // The split is at the first "=", so "a=b=c" gives the name "a" and the value "b=c"; with no "=",
  // substr takes the whole line.
  key.Name = Trim(t.substr(0, eq));
  key.Value = key.HasValue ? Trim(t.substr(eq + 1)) : std::string();
  return true;
}

}  // namespace

TMemIniFile::TMemIniFile(const std::string& fileName) : fileName_(fileName) { Load(); }

void TMemIniFile::Load() {
  auto bytes = ReadFileBytes(fileName_);
  // When ReadFileBytes gives nothing, the object starts with no sections and Save writes only what
  // is added later.
  if (!bytes) return;
  TDecodedText decoded = DecodeText(*bytes);
  encoding_ = decoded.Encoding;
  TSection* current = nullptr;
  bool repeated = false;
  for (const std::string& line : SplitLines(decoded.Text)) {
    std::string name;
    if (IsSectionHeader(line, name)) {
      // A repeated header, compared without case, has all its keys skipped, so the first block of
      // a name wins; keys before the first header are dropped because current is still null.
      repeated = FindSection(name) != nullptr;
      if (!repeated) {
        sections_.push_back({name, {}});
        // current is taken again after each push_back, since adding a section may move the earlier
        // ones in memory.
        current = &sections_.back();
      }
      continue;
    }
    TKeyLine key;
    if (current && !repeated && IsKeyLine(line, key)) current->Entries.push_back({key.Name, key.Value, key.HasValue});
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

// Returns the first entry of that name, so when a section holds a key twice, reads, writes and
// deletes reach the first.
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
  // A key loaded without "=" exists for ValueExists but still reads as the fallback.
  return e && e->HasValue ? e->Value : fallback;
}

int32_t TMemIniFile::ReadInteger(const std::string& section, const std::string& key,
                                 int32_t fallback) const {
  // A missing, valueless or non-numeric entry gives the fallback through StrToIntDef.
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
  // The section is writable here, so dropping the const that FindEntry's signature adds is what
  // lets the entry be changed in place.
  TEntry* e = const_cast<TEntry*>(FindEntry(*s, key));
  if (!e) {
    // New keys go at the end of their section, and new sections at the end of the list.
    s->Entries.push_back({key, "", true});
    e = &s->Entries.back();
  }
  e->Value = OneLine(value);
  // Also turns a key loaded without "=" into one with a value.
  e->HasValue = true;
  modified_ = true;
}

void TMemIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TMemIniFile::EraseSection(const std::string& section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it)
    if (SameText(it->Name, section)) {
      // Section names are unique here, because Load skips repeats and WriteString reuses a match,
      // so erasing the first match removes the whole section.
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
      // Only the first of duplicate keys is removed; a later key of the same name then becomes the
      // one that is read.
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
    // A blank line follows each section, including the last.
    lines.push_back("");
  }
  return JoinLinesCRLF(lines);
}

void TMemIniFile::Save() {
  // Writes even when nothing changed, then clears the flag.
  WriteFileAtomically(fileName_, SaveText());
  modified_ = false;
}

namespace {

// A line of the file with its own line end ("" for a last line without one).
struct TIniLine {
  std::string Text;
  std::string End;
};

struct TIniText {
  TTextEncoding Encoding = TTextEncoding::Ansi;
  std::vector<TIniLine> Lines;
};

TIniText LoadIniText(const std::string& fileName) {
  TIniText t;
  auto bytes = ReadFileBytes(fileName);
  if (!bytes) return t;
  TDecodedText decoded = DecodeText(*bytes);
  t.Encoding = decoded.Encoding;
  const std::string& s = decoded.Text;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r' && s[i] != '\n') continue;
    // CR LF counts as one line end, and a lone CR or LF each ends a line: "a\r\n\nb" gives "a", ""
    // and "b" with ends "\r\n", "\n" and "".
    size_t endLength = (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    t.Lines.push_back({s.substr(start, i - start), s.substr(i, endLength)});
    // Steps over the LF of a CR LF pair so that it does not end an empty line.
    i += endLength - 1;
    start = i + 1;
  }
  // Trailing text without a line end is kept with an empty End, so EncodeIniText rebuilds the same
  // text.
  if (start < s.size()) t.Lines.push_back({s.substr(start), ""});
  return t;
}

std::string EncodeIniText(const TIniText& t) {
  std::string text;
  for (const auto& line : t.Lines) text += line.Text + line.End;
  return EncodeText(text, t.Encoding);
}

// New lines follow the file's own line ends; a new file gets CR LF.
std::string NewLineEnd(const TIniText& t) {
  for (const auto& line : t.Lines)
    if (!line.End.empty()) return line.End;
  return "\r\n";
}

// A value in matching double or single quotes is read without them.
std::string Unquote(const std::string& value) {
  // Only a matching outer pair is removed: "\"a\"" gives a, while "'a\"" and a single quote stay
  // as they are; writers never add quotes.
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == '"' || value.front() == '\''))
    return value.substr(1, value.size() - 2);
  return value;
}

size_t FindSectionHeader(const TIniText& t, const std::string& section) {
  std::string name;
  for (size_t i = 0; i < t.Lines.size(); ++i)
    if (IsSectionHeader(t.Lines[i].Text, name) && SameText(name, section)) return i;
  return std::string::npos;
}

// The index of the next header after `header`, or the number of lines.
size_t SectionEnd(const TIniText& t, size_t header) {
  std::string name;
  for (size_t i = header + 1; i < t.Lines.size(); ++i)
    if (IsSectionHeader(t.Lines[i].Text, name)) return i;
  return t.Lines.size();
}

size_t FindKeyLine(const TIniText& t, const std::string& section, const std::string& key,
                   TKeyLine& found) {
  size_t header = FindSectionHeader(t, section);
  if (header == std::string::npos) return std::string::npos;
  for (size_t i = header + 1; i < SectionEnd(t, header); ++i)
    if (IsKeyLine(t.Lines[i].Text, found) && SameText(found.Name, key)) return i;
  return std::string::npos;
}

std::vector<TKeyLine> SectionKeys(const TIniText& t, const std::string& section) {
  std::vector<TKeyLine> keys;
  size_t header = FindSectionHeader(t, section);
  if (header == std::string::npos) return keys;
  TKeyLine key;
  for (size_t i = header + 1; i < SectionEnd(t, header); ++i)
    if (IsKeyLine(t.Lines[i].Text, key)) keys.push_back(key);
  return keys;
}

// Inserts a line at `at`, ending the line before it when that was the file's
// unterminated last line.
void InsertLine(TIniText& t, size_t at, const std::string& text) {
  std::string end = NewLineEnd(t);
  // Example: a file "[s]\r\nk=1" without a final line end gets "\r\n" after "k=1" before the new
  // line is added.
  if (at > 0 && t.Lines[at - 1].End.empty()) t.Lines[at - 1].End = end;
  t.Lines.insert(t.Lines.begin() + std::ptrdiff_t(at), {text, end});
}

}  // namespace

// Each call reads the file again, so changes made by other writers show at once.
bool TIniFile::SectionExists(const std::string& section) const {
  return FindSectionHeader(LoadIniText(fileName_), section) != std::string::npos;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
  TKeyLine found;
  if (FindKeyLine(LoadIniText(fileName_), section, key, found) == std::string::npos ||
      !found.HasValue)
    return fallback;
  // Unlike TMemIniFile, values come back without surrounding quotes.
  return Unquote(found.Value);
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> names;
  for (const auto& k : SectionKeys(LoadIniText(fileName_), section)) names.push_back(k.Name);
  return names;
}

std::vector<std::string> TIniFile::ReadSectionValues(const std::string& section) const {
  std::vector<std::string> lines;
  for (const auto& k : SectionKeys(LoadIniText(fileName_), section))
    lines.push_back(k.Name + "=" + Unquote(k.Value));
  return lines;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  TIniText t = LoadIniText(fileName_);
  const std::string v = OneLine(value);
  TKeyLine found;
  size_t line = FindKeyLine(t, section, key, found);
  size_t header = FindSectionHeader(t, section);
  if (line != std::string::npos) {
    // The key keeps its spelling in the file and the rest of the line is rewritten, so "Port = 1"
    // written as "port" with 2 becomes "Port=2".
    t.Lines[line].Text = found.Name + "=" + v;
  } else if (header != std::string::npos) {
    size_t at = SectionEnd(t, header);
    while (at > header + 1 && Trim(t.Lines[at - 1].Text).empty()) --at;
    InsertLine(t, at, key + "=" + v);
  } else {
    // A missing section is added at the end of the file; InsertLine first ends an unterminated
    // last line.
    InsertLine(t, t.Lines.size(), "[" + section + "]");
    InsertLine(t, t.Lines.size(), key + "=" + v);
  }
  // The text is written back in the encoding it was decoded from.
  WriteFileAtomically(fileName_, EncodeIniText(t));
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  TIniText t = LoadIniText(fileName_);
  TKeyLine found;
  size_t line = FindKeyLine(t, section, key, found);
  if (line == std::string::npos) return;
  // Only the first matching key line in the first matching section is removed.
  t.Lines.erase(t.Lines.begin() + std::ptrdiff_t(line));
  WriteFileAtomically(fileName_, EncodeIniText(t));
}

void TIniFile::EraseSection(const std::string& section) {
  TIniText t = LoadIniText(fileName_);
  size_t header = FindSectionHeader(t, section);
  if (header == std::string::npos) return;
  // Removes the header through the line before the next header, including comments and blank lines
  // inside; later sections of the same name stay.
  t.Lines.erase(t.Lines.begin() + std::ptrdiff_t(header),
                t.Lines.begin() + std::ptrdiff_t(SectionEnd(t, header)));
  WriteFileAtomically(fileName_, EncodeIniText(t));
}
