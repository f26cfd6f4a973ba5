/*
 * Converts between TDateTime and ISO 8601 text. Writing appends "Z" to the platform time stamp.
 * Reading trims the text, strips one trailing zone designator and parses what is left, so any
 * offset is dropped rather than applied.
 */
#include "core/AppDB.h"

#include "platform/Exceptions.h"
#include "platform/Text.h"

std::string DateToISO8601(TDateTime t) { return FormatDateTimeStamp(t) + "Z"; }

namespace {

// Length of a trailing zone designator: "Z", "+hh:mm", "+hhmm" or "+hh".
size_t ZoneLength(const std::string& s) {
  if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) return 1;
  for (size_t len : {6, 5, 3}) {
    // A signed suffix counts as a zone only when at least 19 characters come before it, so the
    // hyphens of the date part are never taken for an offset.
    if (s.size() < 19 + len) continue;
    char sign = s[s.size() - len];
    if (sign == '+' || sign == '-') return len;
  }
  return 0;
}

}  // namespace

bool TryISO8601ToDate(const std::string& text, TDateTime& result) {
  std::string s = Trim(text);
  return TryParseDateTimeStamp(s.substr(0, s.size() - ZoneLength(s)), result);
}

TDateTime ISO8601ToDate(const std::string& text) {
  TDateTime result;
  if (!TryISO8601ToDate(text, result)) throw EConvertError("'" + text + "' is not a valid ISO 8601 date and time");
  return result;
}
