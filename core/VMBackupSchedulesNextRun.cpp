// The next run of a schedule. Moments are local clock times compared to the
// millisecond; a day is added as 24 hours of plain date arithmetic, so the
// clock time stays the same across daylight-saving changes. The result
// depends on now only through the day it falls on, never through now's own
// time of day: a run once queued is found again by its exact time stamp.
#include <algorithm>
#include <optional>

#include "core/AppDB.h"
#include "core/VMBackupSchedulesReader.h"

TDateTime NeverDateTime() { return TDateTime::Encode(3000, 1, 1); }

bool IsNever(TDateTime t) { return t >= NeverDateTime(); }

namespace {

// The date of day at the clock time of time.
TDateTime AtTime(TDateTime day, TDateTime time) {
  return TDateTime::FromMilliseconds(DateOf(day).Milliseconds() + TimeOfDayMs(time));
}

TDateTime Later(TDateTime t, int64_t ms) { return TDateTime::FromMilliseconds(t.Milliseconds() + ms); }

// The fewest steps that take from to to or beyond.
int64_t StepsToReach(TDateTime from, TDateTime to, int64_t step) {
  if (from >= to) return 0;
  return (to.Milliseconds() - from.Milliseconds() + step - 1) / step;
}

// The item's date, then every iRepeatAfter days: without end from base when
// unlimited (now itself included), else iRepeatTimes more times counted from
// the item's date. A repetition that falls exactly on now ends the bounded
// series.
TDateTime DateRule(const TScheduleItem& item, const std::string& sScheduled, TDateTime now) {
  const TDateTime t = AtTime(item.dDate, item.Time);
  if (t > now) return t;
  if (item.iRepeatAfter <= 0) return NeverDateTime();
  const int64_t step = int64_t(item.iRepeatAfter) * MSecsPerDay;
  if (item.bUnlimited) {
    const TDateTime base = sScheduled.empty() ? t : ISO8601ToDate(sScheduled);
    return Later(base, StepsToReach(base, now, step) * step);
  }
  if (item.iRepeatTimes <= 0) return NeverDateTime();
  const int64_t k = StepsToReach(t, now, step);
  if (k > item.iRepeatTimes) return NeverDateTime();
  const TDateTime x = Later(t, k * step);
  return x > now ? x : NeverDateTime();
}

// Today counts only while its time is still ahead; the same weekday of next
// week is not looked at.
TDateTime WeekRule(const TScheduleItem& item, TDateTime now) {
  const TDateTime today = AtTime(now, item.Time);
  for (int i = 0; i < 7; ++i) {
    const TDateTime x = IncDay(today, i);
    if (item.Days.Contains(DayOfTheWeek(x)) && (i > 0 || x > now)) return x;
  }
  return NeverDateTime();
}

constexpr int kLastDayOfMonth = 32;

// The next 31 days, today while its time is ahead; 32 stands for the last day
// of the current month.
TDateTime MonthRule(const TScheduleItem& item, TDateTime now) {
  const TDateTime today = AtTime(now, item.Time);
  std::optional<TDateTime> found;
  for (int i = 0; i < 31 && !found; ++i) {
    const TDateTime x = IncDay(today, i);
    if (item.Days.Contains(x.Decode().Day) && (i > 0 || x > now)) found = x;
  }
  if (item.Days.Contains(kLastDayOfMonth)) {
    const TDateTime::TParts p = today.Decode();
    const TDateTime last = AtTime(TDateTime::Encode(p.Year, p.Month, DaysInAMonth(p.Year, p.Month)), item.Time);
    if (last > now && (!found || last < *found)) return last;
  }
  return found.value_or(NeverDateTime());
}

// The item's day and month in year; 29 February falls on 28 February in a
// year without it.
TDateTime SameDayInYear(TDateTime date, int year) {
  const TDateTime::TParts p = date.Decode();
  return TDateTime::Encode(year, p.Month, std::min(p.Day, DaysInAMonth(year, p.Month)));
}

TDateTime YearRule(const TScheduleItem& item, TDateTime now) {
  const int year = now.Year();
  for (int y = year; y <= year + 1 && y < NeverDateTime().Year(); ++y) {
    const TDateTime x = AtTime(SameDayInYear(item.dDate, y), item.Time);
    if (x > now) return x;
  }
  return NeverDateTime();
}

TDateTime NextRun(const TScheduleItem& item, const std::string& sScheduled, TDateTime now) {
  switch (item.eType) {
    case stDate: return DateRule(item, sScheduled, now);
    case stDayOfWeek: return WeekRule(item, now);
    case stDayOfMonth: return MonthRule(item, now);
    case stDayOfYear: return YearRule(item, now);
    default: return NeverDateTime();
  }
}

}  // namespace

TDateTime TVMBackupSchedulesReader::ScheduleItemNextDateTime(const TScheduleItem& ScheduleItem,
                                                             const std::string& sScheduled) {
  const TDateTime next = NextRun(ScheduleItem, sScheduled, Now());
  // A run beyond the year 3000 is no run, and could not be written as a stamp.
  return IsNever(next) ? NeverDateTime() : next;
}
