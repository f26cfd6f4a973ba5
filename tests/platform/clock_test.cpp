/*
 * Tests TDateTime, which counts days from a day zero with the time of day as a fraction, along
 * with its calendar helpers, stamp formatting and parsing, and Sleep, which can be replaced or
 * shortened by the BREVANE_TIME_SCALE factor.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(DateTime, EncodesCivilDatesAroundDayZero) {
  EXPECT_EQ(TDateTime::Encode(1899, 12, 30).Milliseconds(), 0);
  // Noon adds a fraction of .5 to the whole day count.
  EXPECT_DOUBLE_EQ(TDateTime::Encode(2024, 3, 5, 12).Days(), 45356.5);
  EXPECT_EQ(TDateTime::FromDays(45356.5), TDateTime::Encode(2024, 3, 5, 12));
  // Before day zero the fraction counts forward from midnight.
  EXPECT_EQ(TDateTime::FromDays(-1.25), TDateTime::Encode(1899, 12, 29, 6));
  EXPECT_DOUBLE_EQ(TDateTime::Encode(1899, 12, 29, 6).Days(), -1.25);
  auto p = TDateTime::Encode(2024, 2, 29, 23, 59, 59, 999).Decode();
  EXPECT_EQ(p.Year, 2024);
  EXPECT_EQ(p.Month, 2);
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.MilliSecond, 999);
  TDateTime t;
  // A 29th of February in a year that is not a leap year fails instead of rolling over.
  EXPECT_FALSE(TDateTime::TryEncode({2023, 2, 29, 0, 0, 0, 0}, t));
}

TEST(DateTime, CalendarQueries) {
  // DayOfTheWeek counts Monday as 1 and Sunday as 7; the hour does not change the result.
  EXPECT_EQ(DayOfTheWeek(TDateTime::Encode(2024, 3, 4)), 1);  // a Monday
  EXPECT_EQ(DayOfTheWeek(TDateTime::Encode(2024, 3, 10, 23)), 7);
  EXPECT_EQ(DayOfTheWeek(TDateTime::Encode(1899, 12, 29)), 5);
  // A century year is a leap year only when it divides by 400.
  EXPECT_EQ(DaysInAMonth(2100, 2), 28);
  EXPECT_EQ(DaysInAMonth(2000, 2), 29);
  EXPECT_EQ(DayOfTheYear(TDateTime::Encode(2024, 12, 31)), 366);
  auto a = TDateTime::Encode(2024, 3, 5, 10);
  // Two days less one millisecond gives 1: only whole days count.
  EXPECT_EQ(DaysBetween(a, IncMilliSecond(IncDay(a, 2), -1)), 1);
  // Order does not matter: the later time first still gives 3.
  EXPECT_EQ(HoursBetween(IncHour(a, 3), a), 3);
}

TEST(DateTime, StampRoundTripsToTheMillisecond) {
  auto t = TDateTime::Encode(2024, 3, 5, 14, 7, 9, 42);
  EXPECT_EQ(FormatDateTimeStamp(t), "2024-03-05T14:07:09.042");
  TDateTime back;
  ASSERT_TRUE(TryParseDateTimeStamp("2024-03-05T14:07:09.042", back));
  EXPECT_EQ(back, t);
  // A space in place of T and no milliseconds still parse.
  ASSERT_TRUE(TryParseDateTimeStamp("2024-03-05 14:07:09", back));
  EXPECT_EQ(back, TDateTime::Encode(2024, 3, 5, 14, 7, 9));
  // Rejected: a day the month lacks, missing seconds, text that is no date, and milliseconds with
  // two digits instead of three.
  for (const char* bad : {"2024-02-30T00:00:00.000", "2024-03-05T14:07", "x", "2024-03-05T14:07:09.04"})
    EXPECT_FALSE(TryParseDateTimeStamp(bad, back)) << bad;
  EXPECT_EQ(FormatDateText(t) + " " + FormatTimeText(t), "2024-03-05 14:07:09");
}

TEST(Sleeper, TestsReplaceItAndTheScaleShortensRealSleeps) {
  int64_t slept = 0;
  SetSleeper([&](int64_t ms) { slept += ms; });
  Sleep(21000);
  EXPECT_EQ(slept, 21000);
  SetSleeper(nullptr);
  // A factor of 0.001 shortens a 2000 ms sleep to about 2 ms.
  setenv("BREVANE_TIME_SCALE", "0.001", 1);
  EXPECT_DOUBLE_EQ(TimeScale(), 0.001);
  auto before = std::chrono::steady_clock::now();
  Sleep(2000);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  setenv("BREVANE_TIME_SCALE", "fast", 1);
  // A value that is not a number gives a factor of 1.0.
  EXPECT_DOUBLE_EQ(TimeScale(), 1.0);
  unsetenv("BREVANE_TIME_SCALE");
}
