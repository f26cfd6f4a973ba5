/*
 * Pure text operations on "/"-delimited paths; none of them touches the file system.
 */
#include "platform/Paths.h"

#include <algorithm>

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string p(path);
  if (!p.empty() && p.back() != PathDelim) p += PathDelim;
  return p;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == PathDelim) p.pop_back();
  return p;
}

std::string BackslashToSlash(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string ExtractFileName(std::string_view path) {
  size_t slash = path.rfind(PathDelim);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFilePath(std::string_view path) {
  size_t slash = path.rfind(PathDelim);
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ExtractFileDir(std::string_view path) {
  size_t slash = path.rfind(PathDelim);
  if (slash == std::string_view::npos) return std::string();
  // A path directly under the root keeps "/" as its folder: "/etc" gives "/".
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string ExtractFileExt(std::string_view path) {
  std::string name = ExtractFileName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  std::string name = ExtractFileName(path);
  size_t dot = name.rfind('.');
  // Only the last name's extension is cut: "a.d/file" with ".txt" gives "a.d/file.txt", and
  // "x.tar.gz" becomes "x.tar.txt".
  std::string base(path.substr(0, path.size() - (dot == std::string::npos ? 0 : name.size() - dot)));
  return base + std::string(ext);
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path[0] == PathDelim; }
