/*
 * Reads and rewrites the ini-like key store by loading a hive's whole file as lines, finding a
 * section and value with Locate, and writing every line back through WriteFileAtomically.
 * SectionName builds the section header from the hive and key, so each operation matches the same
 * header text. Every read and write reloads the file, so each call sees the file as it is at that
 * moment. DecodeText turns the file's bytes into text before the lines are split.
 */
#include "platform/KeyStore.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

std::string SectionName(THive hive, const std::string& key) {
  std::string path = key;
  while (!path.empty() && path.front() == '\\') path.erase(0, 1);
  return std::string(hive == THive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER") +
         "\\" + path;
}

bool IsSectionLine(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  // The line is trimmed first, so an indented header counts, and the name is trimmed too, so "[ A
  // ]" is section "A".
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  name = Trim(t.substr(1, t.size() - 2));
  return true;
}

// Index of the value line within the section, or npos; sectionEnd is where a
// new value line of that section goes (npos when the section is missing).
struct TLocation {
  size_t Value = std::string::npos;
  size_t SectionEnd = std::string::npos;
};

TLocation Locate(const std::vector<std::string>& lines, const std::string& section,
                 const std::string& name) {
  TLocation at;
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string header;
    if (IsSectionLine(lines[i], header)) {
      // The next header ends the matching section, so only the first section of that name is
      // searched; a value in a later section of the same name is not found.
      if (inside) break;
      inside = SameText(header, section);
      // SectionEnd starts just after the header, so a new value in an empty section goes directly
      // below it.
      if (inside) at.SectionEnd = i + 1;
      continue;
    }
    if (!inside) continue;
    // SectionEnd follows the last non-blank line, so new values go before blank separator lines.
    // With the header at 0, a value at 1, a blank at 2 and the next header at 3, SectionEnd is 2
    // and the new line goes at index 2.
    if (!Trim(lines[i]).empty()) at.SectionEnd = i + 1;
    size_t eq = lines[i].find('=');
    // Only the text before the first "=" is the name, so a value may itself contain "=".
    if (eq != std::string::npos && SameText(Trim(lines[i].substr(0, eq)), name)) {
      at.Value = i;
      break;
    }
  }
  return at;
}

std::vector<std::string> LoadLines(THive hive) {
  auto bytes = ReadFileBytes(KeyStoreFile(hive));
  // A missing or unreadable file reads as no lines at all.
  return bytes ? SplitLines(DecodeText(*bytes).Text) : std::vector<std::string>();
}

std::optional<std::string> Lookup(THive hive, const std::string& key, const std::string& name) {
  auto lines = LoadLines(hive);
  TLocation at = Locate(lines, SectionName(hive, key), name);
  if (at.Value == std::string::npos) return std::nullopt;
  const std::string& line = lines[at.Value];
  // The value is trimmed, so spaces around it in the file are not part of it.
  return Trim(line.substr(line.find('=') + 1));
}

void Store(const std::string& file, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  WriteFileAtomically(file, text);
}

}  // namespace

std::string KeyStoreFile(THive hive) {
  const char* own = std::getenv(hive == THive::LocalMachine ? "BREVANE_REGISTRY" : "BREVANE_USER_REGISTRY");
  if (own && *own) return own;
  if (hive == THive::LocalMachine) return "/etc/brevane/registry.ini";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return IncludeTrailingPathDelimiter(config) + "brevane/registry.ini";
  const char* home = std::getenv("HOME");
  return IncludeTrailingPathDelimiter(home ? home : "") + ".config/brevane/registry.ini";
}

std::string ReadKeyStoreValue(THive hive, const std::string& key, const std::string& name) {
  return Lookup(hive, key, name).value_or("");
}

bool KeyStoreValueExists(THive hive, const std::string& key, const std::string& name) {
  return Lookup(hive, key, name).has_value();
}

void WriteKeyStoreValue(THive hive, const std::string& key, const std::string& name,
                        const std::string& value) {
  std::string file = KeyStoreFile(hive);
  auto lines = LoadLines(hive);
  std::string section = SectionName(hive, key);
  std::string clean = value;
  // Line breaks become spaces so the value stays on its one line and cannot start a section or
  // value of its own.
  for (char& c : clean)
    if (c == '\r' || c == '\n') c = ' ';
  std::string line = name + "=" + clean;
  TLocation at = Locate(lines, section, name);
  if (at.Value != std::string::npos) {
    // A value keeps the spelling of its name, as the registry does.
    const std::string& old = lines[at.Value];
    lines[at.Value] = Trim(old.substr(0, old.find('='))) + "=" + clean;
  } else if (at.SectionEnd != std::string::npos) {
    lines.insert(lines.begin() + long(at.SectionEnd), line);
  } else {
    // A blank line separates the new section from the one before, unless the file already ends in
    // a blank line.
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
    lines.push_back("[" + section + "]");
    lines.push_back(line);
  }
  // The folder is made for a first write; when that fails, the atomic write raises EFCreateError.
  CreateFolderPath(ExtractFileDir(file));
  Store(file, lines);
}

void DeleteKeyStoreKey(THive hive, const std::string& key) {
  auto lines = LoadLines(hive);
  const std::string section = SectionName(hive, key);
  std::vector<std::string> kept;
  bool inside = false, found = false;
  for (const std::string& line : lines) {
    std::string header;
    // Every section of that name is dropped, with all its lines up to the next header; lines
    // before any header are kept.
    if (IsSectionLine(line, header)) inside = SameText(header, section);
    found = found || inside;
    if (!inside) kept.push_back(line);
  }
  // The file is rewritten only when a section was removed, so a missing key leaves it untouched.
  if (found) Store(KeyStoreFile(hive), kept);
}
