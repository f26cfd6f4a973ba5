/*
 * TDateTime holds a signed count of milliseconds from day zero, 1899-12-30 at midnight. TryEncode
 * and Decode convert between that count and calendar fields through day-count arithmetic. FloorDiv
 * splits a time before day zero into an earlier day plus a non-negative time of day. Now and Sleep
 * call a hook installed by SetClock or SetSleeper when there is one, and otherwise the system
 * clock or a nanosleep stretched by TimeScale. The Format functions produce fixed-width text that
 * the TryParse functions accept back.
 */
#include "platform/Clock.h"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting months from March makes the leap day the last day of a year, so January and February
  // count as part of the previous year. Eras of 400 years, 146097 days each, keep the arithmetic
  // right for negative years.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  // The inverse of DaysFromCivil: months come out counted from March and are moved back to
  // January-based, raising the year for January and February.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  year = int(y + (month <= 2));
}

constexpr int64_t kDayZero = DaysFromCivil(1899, 12, 30);

// Rounds toward negative infinity where / truncates: FloorDiv(-1, 86400000) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Guards both hooks, which SetClock and SetSleeper may replace from any thread while Now or Sleep
// reads them.
std::mutex hooksMutex;
std::function<TDateTime()> clockHook;
std::function<void(int64_t)> sleeperHook;

TDateTime SystemNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  // A leap second (tm_sec 60) is clamped to 59 because TryEncode rejects 60.
  return TDateTime::Encode(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                           int(ts.tv_nsec / 1000000));
}

void SystemSleep(int64_t ms) {
  double scaled = double(ms) * TimeScale();
  if (scaled <= 0) return;
  // For ms 1500 at scale 1, the request is 1 s and 500000000 ns.
  timespec ts{time_t(scaled / 1000), long(std::fmod(scaled, 1000.0) * 1000000)};
  // After a signal, nanosleep leaves the remaining time in ts, and the loop sleeps that remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// Reads exactly `width` digits at text[pos].
bool Digits(const std::string& text, size_t pos, size_t width, int& value) {
  // The width must be filled exactly: "7" read with width 2 fails.
  if (pos + width > text.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

TDateTime TDateTime::Encode(int year, int month, int day, int hour, int minute, int second,
                            int milliSecond) {
  TDateTime t;
  if (!TryEncode({year, month, day, hour, minute, second, milliSecond}, t))
    throw EConvertError("Invalid argument to date encode");
  return t;
}

bool TDateTime::TryEncode(const TParts& p, TDateTime& result) {
  // The day is checked against its own month, so 29 February is accepted only in a leap year.
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > DaysInAMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 ||
      p.Minute > 59 || p.Second < 0 || p.Second > 59 || p.MilliSecond < 0 || p.MilliSecond > 999)
    return false;
  int64_t days = DaysFromCivil(p.Year, unsigned(p.Month), unsigned(p.Day)) - kDayZero;
  result = TDateTime(days * MSecsPerDay + p.Hour * MSecsPerHour + p.Minute * MSecsPerMinute +
                     p.Second * MSecsPerSec + p.MilliSecond);
  return true;
}

TDateTime TDateTime::FromDays(double days) {
  // Before day zero the fraction still counts forward from midnight.
  double whole = std::trunc(days);
  // For -1.25 days, whole is -1 and fraction is 0.25, giving -86400000 + 21600000 = -64800000 ms,
  // which is six hours into day -1.
  double fraction = std::fabs(days - whole);
  return TDateTime(int64_t(whole) * MSecsPerDay + std::llround(fraction * double(MSecsPerDay)));
}

double TDateTime::Days() const {
  int64_t day = FloorDiv(ms_, MSecsPerDay);
  int64_t within = ms_ - day * MSecsPerDay;
  double fraction = double(within) / double(MSecsPerDay);
  // Reverses FromDays: -64800000 ms gives day -1 and fraction 0.25, returned as -1.25.
  return day >= 0 ? double(day) + fraction : double(day) - fraction;
}

TDateTime::TParts TDateTime::Decode() const {
  TParts p;
  int64_t day = FloorDiv(ms_, MSecsPerDay);
  int64_t within = ms_ - day * MSecsPerDay;
  // within lies in [0, MSecsPerDay), so Hour stays between 0 and 23 even before day zero.
  CivilFromDays(day + kDayZero, p.Year, p.Month, p.Day);
  p.Hour = int(within / MSecsPerHour);
  p.Minute = int(within / MSecsPerMinute % 60);
  p.Second = int(within / MSecsPerSec % 60);
  p.MilliSecond = int(within % MSecsPerSec);
  return p;
}

TDateTime Now() {
  // The hook is copied under the lock and called outside it, so a hook may block or call SetClock
  // without holding the mutex.
  std::function<TDateTime()> hook;
  {
    std::lock_guard<std::mutex> lock(hooksMutex);
    hook = clockHook;
  }
  return hook ? hook() : SystemNow();
}

void SetClock(std::function<TDateTime()> clock) {
  std::lock_guard<std::mutex> lock(hooksMutex);
  clockHook = std::move(clock);
}

void Sleep(int64_t ms) {
  std::function<void(int64_t)> hook;
  {
    std::lock_guard<std::mutex> lock(hooksMutex);
    hook = sleeperHook;
  }
  if (hook) hook(ms);
  else SystemSleep(ms);
}

void SetSleeper(std::function<void(int64_t)> sleeper) {
  std::lock_guard<std::mutex> lock(hooksMutex);
  sleeperHook = std::move(sleeper);
}

double TimeScale() {
  // An unset, empty, non-numeric, partly numeric, negative or infinite value means 1.0; a value of
  // 0 makes SystemSleep return at once.
  const char* text = std::getenv("BREVANE_TIME_SCALE");
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  double factor = std::strtod(text, &end);
  return (end && *end == '\0' && factor >= 0 && std::isfinite(factor)) ? factor : 1.0;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInAMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

TDateTime DateOf(TDateTime t) {
  return TDateTime::FromMilliseconds(FloorDiv(t.Milliseconds(), MSecsPerDay) * MSecsPerDay);
}

int64_t TimeOfDayMs(TDateTime t) { return t.Milliseconds() - DateOf(t).Milliseconds(); }

int DayOfTheWeek(TDateTime t) {
  // Day zero, 1899-12-30, was a Saturday.
  int64_t day = FloorDiv(t.Milliseconds(), MSecsPerDay);
  // Day zero gives (0 + 5) % 7 = 5, returned as 6 for Saturday, so Monday is 1 and Sunday is 7;
  // the second modulo keeps negative days in range.
  int64_t fromMonday = ((day + 5) % 7 + 7) % 7;
  return int(fromMonday) + 1;
}

int DayOfTheYear(TDateTime t) {
  auto p = t.Decode();
  return int(DaysFromCivil(p.Year, unsigned(p.Month), unsigned(p.Day)) -
             DaysFromCivil(p.Year, 1, 1)) + 1;
}

TDateTime IncMilliSecond(TDateTime t, int64_t n) {
  return TDateTime::FromMilliseconds(t.Milliseconds() + n);
}
TDateTime IncSecond(TDateTime t, int64_t n) { return IncMilliSecond(t, n * MSecsPerSec); }
TDateTime IncMinute(TDateTime t, int64_t n) { return IncMilliSecond(t, n * MSecsPerMinute); }
TDateTime IncHour(TDateTime t, int64_t n) { return IncMilliSecond(t, n * MSecsPerHour); }
TDateTime IncDay(TDateTime t, int64_t n) { return IncMilliSecond(t, n * MSecsPerDay); }

int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
  int64_t d = a.Milliseconds() - b.Milliseconds();
  // An absolute difference; the coarser functions below truncate it, so two times 90 seconds apart
  // are one minute apart.
  return d < 0 ? -d : d;
}
int64_t SecondsBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / MSecsPerSec; }
int64_t MinutesBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / MSecsPerMinute; }
int64_t HoursBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / MSecsPerHour; }
int64_t DaysBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / MSecsPerDay; }

std::string FormatDateText(TDateTime t) {
  auto p = t.Decode();
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return b;
}

std::string FormatTimeText(TDateTime t) {
  auto p = t.Decode();
  return Two(p.Hour) + ":" + Two(p.Minute) + ":" + Two(p.Second);
}

std::string FormatDateTimeStamp(TDateTime t) {
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", t.Decode().MilliSecond);
  return FormatDateText(t) + "T" + FormatTimeText(t) + ms;
}

bool TryParseDateText(const std::string& text, TDateTime& result) {
  std::string s = Trim(text);
  TDateTime::TParts p;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !Digits(s, 0, 4, p.Year) ||
      !Digits(s, 5, 2, p.Month) || !Digits(s, 8, 2, p.Day))
    return false;
  p.Hour = p.Minute = p.Second = p.MilliSecond = 0;
  return TDateTime::TryEncode(p, result);
}

bool TryParseTimeText(const std::string& text, TDateTime& result) {
  std::string s = Trim(text);
  TDateTime::TParts p;
  p.MilliSecond = 0;
  if (s.size() != 8 || s[2] != ':' || s[5] != ':' || !Digits(s, 0, 2, p.Hour) ||
      !Digits(s, 3, 2, p.Minute) || !Digits(s, 6, 2, p.Second))
    return false;
  return TDateTime::TryEncode(p, result);
}

bool TryParseDateTimeStamp(const std::string& text, TDateTime& result) {
  std::string s = Trim(text);
  TDateTime date, time;
  if (s.size() < 19 || (s[10] != 'T' && s[10] != ' ') || !TryParseDateText(s.substr(0, 10), date) ||
      !TryParseTimeText(s.substr(11, 8), time))
    return false;
  int ms = 0;
  if (s.size() > 19) {
    // Only an exact ".mmm" of three digits may follow, so 19 and 23 characters are the only
    // accepted lengths. A 'T', as FormatDateTimeStamp writes, or a space may separate date and
    // time.
    if (s[19] != '.' || s.size() != 23 || !Digits(s, 20, 3, ms)) return false;
  }
  result = TDateTime::FromMilliseconds(date.Milliseconds() + time.Milliseconds() + ms);
  return true;
}
