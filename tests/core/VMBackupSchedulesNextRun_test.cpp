// The next run of one schedule, per kind, around the boundaries of its rule,
// with a fake clock.
#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/VMBackupSchedulesReader.h"
#include "platform/Exceptions.h"
#include "tests/support/TestInstall.h"

namespace {

// Shorthand for a full moment; parts left out are zero.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return TDateTime::Encode(y, mo, d, h, mi, s, ms);
}

// The result every "no run" case expects. IsNever below treats any moment at or after it as never.
const TDateTime Never = At(3000, 1, 1);

// Builds a schedule of any kind with the given week or month day numbers. Time holds only a time
// of day on the zero date 1899-12-30, and dDate defaults to 1 January 2000.
TScheduleItem Item(TScheduleType eType, std::initializer_list<int> days, int hour, int minute,
                   TDateTime dDate = At(2000, 1, 1)) {
  TScheduleItem item;
  item.ID = 1;
  item.eType = eType;
  for (int day : days) item.Days.Include(day);
  item.dDate = dDate;
  item.Time = TDateTime::Encode(1899, 12, 30, hour, minute);
  return item;
}

// A Date schedule that repeats every "after" days, either "times" times or, when unlimited,
// without end. For example, 7 from 1 January gives 8, 15, 22 January and so on.
TScheduleItem Repeating(TDateTime dDate, int hour, int after, int times, bool unlimited) {
  TScheduleItem item = Item(stDate, {}, hour, 0, dDate);
  item.iRepeatAfter = after;
  item.iRepeatTimes = times;
  item.bUnlimited = unlimited;
  return item;
}

// sScheduled is the text of the last scheduled run. Empty means none, and only the unlimited Date
// cases set it.
struct TCase {
  const char* name;
  TScheduleItem item;
  TDateTime now;
  TDateTime expected;
  std::string sScheduled = "";
};

class NextRunTest : public InstallTest {
 protected:
  // Each case sets its own clock before the call. Results are compared as formatted stamps, so a
  // failure prints readable times with the case name.
  void Check(const std::vector<TCase>& cases) {
    for (const TCase& c : cases) {
      SetClock([&] { return c.now; });
      EXPECT_EQ(FormatDateTimeStamp(TVMBackupSchedulesReader::ScheduleItemNextDateTime(c.item, c.sScheduled)),
                FormatDateTimeStamp(c.expected))
          << c.name;
    }
  }
};

// 2024-03-04 is a Monday, 2024-03-10 a Sunday.
TEST_F(NextRunTest, WeekRuleLooksAtTodayWhileItsTimeIsAheadAndTheNextSixDays) {
  // Day numbers run 1 for Monday to 7 for Sunday, as 2024-03-10 being 7 and 2025-01-01 being 3
  // show.
  const TScheduleItem sundays = Item(stDayOfWeek, {7}, 23, 31);
  const TScheduleItem daily = Item(stDayOfWeek, {1, 2, 3, 4, 5, 6, 7}, 10, 0);
  // Today counts only while its time is strictly ahead, and the look-ahead covers just the next
  // six days. So at or after Sunday 23:31, the next Sunday, seven days on, is out of reach and the
  // result is Never. From Monday midnight, Sunday is six days on and is found. Days 0, 8 and 33
  // name no week day.
  Check({
      {"Sunday just before its time", sundays, At(2024, 3, 10, 23, 30, 59, 999), At(2024, 3, 10, 23, 31)},
      {"Sunday exactly at its time", sundays, At(2024, 3, 10, 23, 31), Never},
      {"Sunday after its time", sundays, At(2024, 3, 10, 23, 40), Never},
      {"Monday at midnight", sundays, At(2024, 3, 11), At(2024, 3, 17, 23, 31)},
      {"every day, before the time", daily, At(2024, 3, 6, 9, 0), At(2024, 3, 6, 10, 0)},
      {"every day, exactly at the time", daily, At(2024, 3, 6, 10, 0), At(2024, 3, 7, 10, 0)},
      {"across the end of the year", Item(stDayOfWeek, {3}, 8, 0), At(2024, 12, 30), At(2025, 1, 1, 8, 0)},
      {"no days, or only numbers beyond the week", Item(stDayOfWeek, {0, 8, 33}, 8, 0), At(2024, 3, 6), Never},
  });
}

TEST_F(NextRunTest, MonthRuleLooksAt31DaysAndAtTheLastDayOfTheCurrentMonth) {
  // Day 32 stands for the last day of the month the clock is in.
  const TScheduleItem lastDay = Item(stDayOfMonth, {32}, 14, 29);
  const TScheduleItem firsts = Item(stDayOfMonth, {1}, 10, 0);
  // The window is today, while its time is ahead, plus the next 30 days. From 1 April 10:00, the
  // 1st of May, 30 days on, is found; from 1 March 10:00, the 1st of April, 31 days on, is not.
  // Day 32 matches only the current month's last day, so after 31 January 14:29 February's end is
  // never found. April has no 31st, and 31 May lies past the window.
  Check({
      {"last day, before its time", lastDay, At(2024, 1, 31, 12, 0), At(2024, 1, 31, 14, 29)},
      {"last day, exactly at its time", lastDay, At(2024, 1, 31, 14, 29), Never},
      {"last day, after its time", lastDay, At(2024, 1, 31, 15, 0), Never},
      {"last day of a leap February", lastDay, At(2024, 2, 1), At(2024, 2, 29, 14, 29)},
      {"last day of a common February", lastDay, At(2023, 2, 1), At(2023, 2, 28, 14, 29)},
      {"the 15th before the last day", Item(stDayOfMonth, {15, 32}, 9, 0), At(2024, 4, 10), At(2024, 4, 15, 9, 0)},
      {"the last day before next month's 15th", Item(stDayOfMonth, {15, 32}, 9, 0), At(2024, 4, 20),
       At(2024, 4, 30, 9, 0)},
      {"the 31st is beyond 31 days of a short month", Item(stDayOfMonth, {31}, 9, 0), At(2024, 4, 1), Never},
      {"the 31st of a long month", Item(stDayOfMonth, {31}, 9, 0), At(2024, 5, 1), At(2024, 5, 31, 9, 0)},
      {"the 1st, just before its time", firsts, At(2024, 4, 1, 9, 59, 59, 999), At(2024, 4, 1, 10, 0)},
      {"the 1st, exactly at its time, 30-day month", firsts, At(2024, 4, 1, 10, 0), At(2024, 5, 1, 10, 0)},
      {"the 1st, exactly at its time, 31-day month", firsts, At(2024, 3, 1, 10, 0), Never},
  });
}

TEST_F(NextRunTest, YearRuleTakesTheDayOfThisYearOrTheNext) {
  // For this kind only the month and day of dDate count; its year, 2020, is ignored.
  const TScheduleItem march15 = Item(stDayOfYear, {}, 22, 31, At(2020, 3, 15));
  const TScheduleItem leapDay = Item(stDayOfYear, {}, 10, 0, At(2020, 2, 29));
  // At or after the time on the day, the run moves to next year. 29 February falls back to 28
  // February in a common year. From 31 December 2999 the next run would land in 3000, which is
  // Never.
  Check({
      {"the day, before its time", march15, At(2024, 3, 15, 22, 0), At(2024, 3, 15, 22, 31)},
      {"the day, exactly at its time", march15, At(2024, 3, 15, 22, 31), At(2025, 3, 15, 22, 31)},
      {"the day, after its time", march15, At(2024, 3, 15, 23, 0), At(2025, 3, 15, 22, 31)},
      {"29 February in a leap year", leapDay, At(2024, 1, 10), At(2024, 2, 29, 10, 0)},
      {"29 February in a common year", leapDay, At(2023, 1, 10), At(2023, 2, 28, 10, 0)},
      {"29 February passed, next year a leap year", leapDay, At(2023, 3, 1), At(2024, 2, 29, 10, 0)},
      {"the next run would be in the year 3000", march15, At(2999, 12, 31), Never},
  });
}

TEST_F(NextRunTest, DateRuleRepeatsFromTheDateOrWithoutEndFromTheLastScheduledRun) {
  const TDateTime jan1 = At(2024, 1, 1);
  // Runs on 1 January at 10:00, then three more times a week apart: 8, 15 and 22 January.
  const TScheduleItem threeTimes = Repeating(jan1, 10, 7, 3, false);
  // Repeats weekly without end. Counted from its date, a Monday, the next run after Tuesday 5
  // March is Monday 11 March, and at 4 March 10:00 exactly that same moment is returned, unlike
  // the counted series. Given a last run, counting starts from it instead, keeping its
  // milliseconds and ignoring a trailing Z: 20 February 10:00.123 plus three weeks is 12 March
  // 10:00.123. A last run still ahead is returned as it is.
  const TScheduleItem weekly = Repeating(jan1, 10, 7, 0, true);
  // A schedule that is neither counted nor unlimited, or has interval 0, runs only on its date. An
  // interval of INT_MAX days lands past 3000 and so gives Never.
  Check({
      {"the date ahead, whatever the repetition", threeTimes, At(2023, 12, 31), At(2024, 1, 1, 10, 0)},
      // The series stops at the first moment not earlier than now, and a run must be later.
      {"the date exactly now ends the series", threeTimes, At(2024, 1, 1, 10, 0), Never},
      {"between repetitions", threeTimes, At(2024, 1, 10), At(2024, 1, 15, 10, 0)},
      {"just before the last repetition", threeTimes, At(2024, 1, 22, 9, 59, 59, 999), At(2024, 1, 22, 10, 0)},
      {"exactly at the last repetition", threeTimes, At(2024, 1, 22, 10, 0), Never},
      {"after the last repetition", threeTimes, At(2024, 1, 23), Never},
      {"no repetition count", Repeating(jan1, 10, 7, 0, false), At(2024, 1, 10), Never},
      {"no repetition interval, date ahead", Repeating(jan1, 10, 0, 3, true), At(2023, 6, 1), At(2024, 1, 1, 10, 0)},
      {"no repetition interval, date passed", Repeating(jan1, 10, 0, 3, true), At(2024, 1, 2), Never},
      {"unlimited, counted from the date", weekly, At(2024, 3, 5, 12, 0), At(2024, 3, 11, 10, 0)},
      {"unlimited, a repetition exactly now", weekly, At(2024, 3, 4, 10, 0), At(2024, 3, 4, 10, 0)},
      {"unlimited, counted from the last run", weekly, At(2024, 3, 5, 12, 0), At(2024, 3, 12, 10, 0, 0, 123),
       "2024-02-20T10:00:00.123"},
      {"unlimited, the last run's zone is ignored", weekly, At(2024, 3, 5, 12, 0), At(2024, 3, 12, 10, 0),
       "2024-02-20T10:00:00.000Z"},
      {"unlimited, the last run still ahead", weekly, At(2024, 3, 5, 12, 0), At(2024, 3, 20, 10, 0),
       "2024-03-20T10:00:00.000"},
      {"unlimited, the next repetition beyond the year 3000", Repeating(jan1, 10, INT_MAX, 0, true), At(2024, 3, 5),
       Never},
  });
}

TEST_F(NextRunTest, OnDemandAndUndefinedNeverRunAndABadLastRunRaises) {
  // On-demand and undefined schedules never run, whatever their date.
  Check({
      {"on demand", Item(stOnDemand, {}, 10, 0, At(2030, 1, 1)), At(2024, 1, 1), Never},
      {"undefined", Item(stUndefined, {}, 10, 0, At(2030, 1, 1)), At(2024, 1, 1), Never},
  });
  SetClock([] { return At(2024, 3, 5); });
  // Last-run text that cannot be read makes ScheduleItemNextDateTime raise EConvertError; the job
  // search test above shows that caller logging it and going on.
  EXPECT_THROW(TVMBackupSchedulesReader::ScheduleItemNextDateTime(Repeating(At(2024, 1, 1), 10, 7, 0, true), "soon"),
               EConvertError);
  // The cut-off is 1 January 3000 itself; one millisecond earlier is still a real time.
  EXPECT_TRUE(IsNever(At(3000, 6, 1)));
  EXPECT_FALSE(IsNever(At(2999, 12, 31, 23, 59, 59, 999)));
}

}  // namespace
