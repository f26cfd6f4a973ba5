// Path texts with "/" as the one delimiter. A folder text ends in "/"; adding
// a delimiter to an empty text leaves it empty, so nothing ever turns into "/".
#pragma once

#include <string>
#include <string_view>

constexpr char PathDelim = '/';

std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// Names written by the Windows programs use "\": both delimiters read alike.
std::string BackslashToSlash(std::string_view path);
std::string ExtractFileName(std::string_view path);
// The folder part with its trailing delimiter ("" for a bare name).
std::string ExtractFilePath(std::string_view path);
// The folder part without its trailing delimiter ("/" stays "/").
std::string ExtractFileDir(std::string_view path);
// The extension with its dot, "" when there is none.
std::string ExtractFileExt(std::string_view path);
std::string ChangeFileExt(std::string_view path, std::string_view ext);
bool IsAbsolutePath(std::string_view path);
