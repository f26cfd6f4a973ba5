// Civil local time with milliseconds, and the one clock and sleeper that every
// program reads and waits through, so tests can replace both.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

// A moment of local civil time, counted in milliseconds from
// 1899-12-30 00:00:00.000 (the day zero of the stored day-number form).
class TDateTime {
 public:
  struct TParts {
    int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
  };

  constexpr TDateTime() = default;
  static constexpr TDateTime FromMilliseconds(int64_t ms) { return TDateTime(ms); }
  // Raises EConvertError for a date or time that does not exist.
  static TDateTime Encode(int year, int month, int day, int hour = 0, int minute = 0,
                          int second = 0, int milliSecond = 0);
  static bool TryEncode(const TParts& parts, TDateTime& result);
  // The day-number form: whole days since day zero plus the fraction of the day.
  static TDateTime FromDays(double days);

  int64_t Milliseconds() const { return ms_; }
  double Days() const;
  TParts Decode() const;
  int Year() const { return Decode().Year; }

  auto operator<=>(const TDateTime&) const = default;

 private:
  constexpr explicit TDateTime(int64_t ms) : ms_(ms) {}
  int64_t ms_ = 0;
};

constexpr int64_t MSecsPerSec = 1000;
constexpr int64_t MSecsPerMinute = 60 * MSecsPerSec;
constexpr int64_t MSecsPerHour = 60 * MSecsPerMinute;
constexpr int64_t MSecsPerDay = 24 * MSecsPerHour;

TDateTime Now();
// The system clock until a test installs its own; an empty function restores it.
void SetClock(std::function<TDateTime()> clock);

// Waits ms milliseconds times BREVANE_TIME_SCALE through the installed sleeper.
void Sleep(int64_t ms);
// A test's sleeper receives the unscaled milliseconds; empty restores the real one.
void SetSleeper(std::function<void(int64_t)> sleeper);
double TimeScale();

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);
TDateTime DateOf(TDateTime t);
int64_t TimeOfDayMs(TDateTime t);
// 1 = Monday ... 7 = Sunday.
int DayOfTheWeek(TDateTime t);
int DayOfTheYear(TDateTime t);

TDateTime IncMilliSecond(TDateTime t, int64_t n = 1);
TDateTime IncSecond(TDateTime t, int64_t n = 1);
TDateTime IncMinute(TDateTime t, int64_t n = 1);
TDateTime IncHour(TDateTime t, int64_t n = 1);
TDateTime IncDay(TDateTime t, int64_t n = 1);

// Whole units between two moments, regardless of their order.
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);
int64_t SecondsBetween(TDateTime a, TDateTime b);
int64_t MinutesBetween(TDateTime a, TDateTime b);
int64_t HoursBetween(TDateTime a, TDateTime b);
int64_t DaysBetween(TDateTime a, TDateTime b);

// "yyyy-mm-ddThh:nn:ss.zzz", the stamp of the database and the metadata files.
std::string FormatDateTimeStamp(TDateTime t);
bool TryParseDateTimeStamp(const std::string& text, TDateTime& result);
// The fixed date and time profile of the settings files: yyyy-mm-dd, hh:nn:ss.
std::string FormatDateText(TDateTime t);
std::string FormatTimeText(TDateTime t);
bool TryParseDateText(const std::string& text, TDateTime& result);
bool TryParseTimeText(const std::string& text, TDateTime& result);
