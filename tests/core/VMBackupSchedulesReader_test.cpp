// "schedules.ini": the default file, the writers with their database rows and
// counters, and the reading rules.
#include "core/VMBackupSchedulesReader.h"

#include <gmock/gmock.h>
#include <functional>
#include <gtest/gtest.h>

#include "core/AppDB.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "tests/support/TestDatabase.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using Reader = TVMBackupSchedulesReader;

// A fixed "now" with seconds and milliseconds, so tests can tell DateOf and the time of day apart
// from the full moment.
TDateTime Today() { return TDateTime::Encode(2024, 3, 5, 14, 7, 9, 42); }

// Joins one Schedules row by "|": Description, Type, Date, RepeatAfter, RepeatTimes, Quota,
// Unlimited, Days, TargetVolume, Deleted. A missing row gives "<no row>".
std::string ScheduleRow(int32_t ID) {
  TDBQuery q(R"(SELECT "Description" || '|' || "Type" || '|' || "Date" || '|' || "RepeatAfter" || '|' || )"
             R"("RepeatTimes" || '|' || "Quota" || '|' || "Unlimited" || '|' || "Days" || '|' || "TargetVolume" )"
             R"(|| '|' || "Deleted" FROM "Schedules" WHERE "ID"=?)",
             ID);
  return q.Next() ? q.Text(0) : "<no row>";
}

// A time of day on the zero date 1899-12-30, the form TScheduleItem.Time uses.
TDateTime TimeOfDay(int h, int m, int s) { return TDateTime::Encode(1899, 12, 30, h, m, s); }

// Runs as the desktop program, which owns the file.
class SchedulesFileTest : public DatabaseTest {
 protected:
  // An empty program name makes the code run as the desktop program, and the clock is fixed at
  // Today.
  void SetUp() override {
    DatabaseTest::SetUp();
    install.UseAsProgram("");
    SetClock([] { return Today(); });
  }
  std::string Path() const { return install.DataFolder + SchedulesFileName; }
  std::string FileText() const { return TTestInstall::Read(Path()); }
  // Writes raw bytes, so tests control CRLF line ends, quotes and spacing exactly.
  void WriteFile(const std::string& text) const { WriteFileBytes(Path(), text); }
};

TEST_F(SchedulesFileTest, TheDesktopWritesTheDefaultFileWithFullRows) {
  // Counter 9 and a deleted row for schedule 2 exist before the default file does.
  TAppDB::setLastScheduleID(9);
  TAppDB::AddSchedule(2, "old schedule two", stDate);
  TAppDB::markScheduleDeleted(2);

  // With no file, the desktop writes three default schedules dated today and reads them back.
  TVMBackupSchedulesList list = Reader::ReadSchedules();

  // Keys and sections use CRLF, each section ends with a blank line, and fields come one per line
  // in a fixed order. Days is empty for the year rule.
  EXPECT_EQ(FileText(),
            "[schedules]\r\n"
            "schedule1=Weekly backup\r\n"
            "schedule2=End of the month\r\n"
            "schedule3=End of the Year\r\n"
            "\r\n"
            "[schedule1]\r\nUnlimited=true\r\nType=DayOfWeek\r\nDays=7\r\nTime=23:31:00\r\nDate=2024-03-05\r\n"
            "RepeatAfter=0\r\nRepeatTimes=0\r\nQuota=4\r\nTarget=\r\n\r\n"
            "[schedule2]\r\nUnlimited=true\r\nType=DayOfMonth\r\nDays=32\r\nTime=14:29:00\r\nDate=2024-03-05\r\n"
            "RepeatAfter=0\r\nRepeatTimes=0\r\nQuota=6\r\nTarget=\r\n\r\n"
            "[schedule3]\r\nUnlimited=true\r\nType=DayOfYear\r\nDays=\r\nTime=22:31:00\r\nDate=2024-03-05\r\n"
            "RepeatAfter=0\r\nRepeatTimes=0\r\nQuota=2\r\nTarget=\r\n\r\n");
  EXPECT_TRUE(list.FileExists);
  EXPECT_EQ(list.Config, Path());
  EXPECT_EQ(list.Encoding, "");
  ASSERT_EQ(list.Schedule.size(), 3u);
  EXPECT_EQ(list.Schedule[0].ScheduleID, "schedule1");
  EXPECT_EQ(list.Schedule[0].eType, stDayOfWeek);
  EXPECT_TRUE(list.Schedule[0].Days.Contains(7));
  EXPECT_EQ(list.Schedule[0].Time, TimeOfDay(23, 31, 0));
  EXPECT_EQ(list.Schedule[0].dDate, DateOf(Today()));
  EXPECT_EQ(list.Schedule[2].iQuota, 2);

  // The rows carry what the file says, so the worker keeps 4, 6 and 2 backups.
  EXPECT_EQ(ScheduleRow(1), "Weekly backup|2|2024-03-05T23:31:00.000|0|0|4|Y|7||N");
  // The deleted row 2 made beforehand now holds the default values with Deleted back to N, while
  // AddSchedule logs that the row already existed.
  EXPECT_EQ(ScheduleRow(2), "End of the month|3|2024-03-05T14:29:00.000|0|0|6|Y|32||N");
  EXPECT_EQ(ScheduleRow(3), "End of the Year|4|2024-03-05T22:31:00.000|0|0|2|Y|||N");
  EXPECT_THAT(LoggedLines(), Contains("The Schedule 2 is already in our database, in AddSchedule."));
  EXPECT_EQ(TAppDB::readLastScheduleID(), 9) << "the default file never lowers the counter";

  TAppDB::setLastScheduleID(0);
  DeleteFile(Path());
  Reader::ReadSchedules();
  // With the counter at 0, rewriting the defaults raises it to 3, the highest default number.
  EXPECT_EQ(TAppDB::readLastScheduleID(), 3);
}

TEST_F(SchedulesFileTest, TheWorkerNeitherWritesNorReadsAMissingFile) {
  // As the worker, nothing creates the default file or adds rows, and the list comes back empty
  // with no config path.
  install.UseAsProgram("brevaneWorker");
  TVMBackupSchedulesList list = Reader::ReadSchedules();
  EXPECT_FALSE(list.FileExists);
  EXPECT_EQ(list.Config, "");
  EXPECT_THAT(list.Schedule, IsEmpty());
  EXPECT_FALSE(FileExists(Path()));
  EXPECT_EQ(ScheduleRow(1), "<no row>");
}

TEST_F(SchedulesFileTest, ADefaultFileThatCannotBeWrittenRaisesAnInputOutputError) {
  // Pointing the support path into a folder that does not exist leaves the default file
  // unwritable. ReadSchedules then raises EInOutError, and the counter stays at 0.
  UserAppSupportPath = install.DataFolder + "missing/";
  EXPECT_THROW(Reader::ReadSchedules(), EInOutError);
  EXPECT_EQ(TAppDB::readLastScheduleID(), 0);
}

TEST_F(SchedulesFileTest, EveryKindOfScheduleRoundTrips) {
  // Seconds are set to 59 so the round trip shows seconds surviving in both the file and the rows.
  auto item = [](TScheduleType type, std::vector<int> days, int h, int m, TDateTime date, int after, int times,
                 int quota, bool unlimited, std::string target) {
    TScheduleItem s;
    s.eType = type;
    for (int d : days) s.Days.Include(d);
    s.Time = TimeOfDay(h, m, 59);
    s.dDate = date;
    s.iRepeatAfter = after;
    s.iRepeatTimes = times;
    s.iQuota = quota;
    s.bUnlimited = unlimited;
    s.sTarget = target;
    return s;
  };
  struct Case {
    std::string description;
    TScheduleItem item;
    std::string row;
  } cases[] = {
      {"Every other day", item(stDate, {}, 0, 5, TDateTime::Encode(2024, 2, 29), 2, 10, 3, false, "/media/usb"),
       "Every other day|1|2024-02-29T00:05:59.000|2|10|3|N||/media/usb|N"},
      {"Workdays", item(stDayOfWeek, {1, 2, 3, 4, 5}, 23, 59, DateOf(Today()), 0, 0, 5, true, ""),
       "Workdays|2|2024-03-05T23:59:59.000|0|0|5|Y|1,2,3,4,5||N"},
      {"Mid and end of month", item(stDayOfMonth, {1, 15, 31, 32}, 12, 0, DateOf(Today()), 0, 0, 12, true, "/mnt/nas"),
       "Mid and end of month|3|2024-03-05T12:00:59.000|0|0|12|Y|1,15,31,32|/mnt/nas|N"},
      {"New year", item(stDayOfYear, {}, 0, 0, TDateTime::Encode(2025, 12, 31), 0, 0, 1, true, ""),
       "New year|4|2025-12-31T00:00:59.000|0|0|1|Y|||N"},
  };
  // The empty file exists, so ReadSchedules writes no defaults, and keys are handed out from
  // schedule1 in the order added.
  WriteFile("");
  for (auto& c : cases) {
    // addtoSchedulesList makes the key, its section and a bare row; updateSchedule then fills the
    // section and the row.
    std::string key = Reader::addtoSchedulesList(c.description);
    c.item.Description = c.description;
    Reader::updateSchedule(key, c.item);
  }

  TVMBackupSchedulesList list = Reader::ReadSchedules();
  ASSERT_EQ(list.Schedule.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TScheduleItem& read = list.Schedule[i];
    SCOPED_TRACE(cases[i].description);
    EXPECT_EQ(read.ScheduleID, "schedule" + std::to_string(i + 1));
    EXPECT_EQ(read.ID, int32_t(i + 1));
    // The written item has no ID or key, yet nothing counts as changed, since those two fields are
    // not compared.
    EXPECT_FALSE(Reader::HasScheduleItemChanged(cases[i].item, read));
    // Rows store the Date kind as 1, Unlimited as Y/N, Days as a sorted comma list and the target
    // as given.
    EXPECT_EQ(ScheduleRow(read.ID), cases[i].row);
    TScheduleRecord row = TAppDB::FindScheduleByID(read.ID);
    EXPECT_EQ(row.ScheduleType, cases[i].item.eType);
    EXPECT_EQ(row.Days, cases[i].item.Days);
    EXPECT_EQ(row.Quota, cases[i].item.iQuota);
  }
  EXPECT_THAT(FileText(), HasSubstr("[schedule2]\r\nUnlimited=true\r\nType=DayOfWeek\r\nDays=1,2,3,4,5\r\n"
                                    "Time=23:59:59\r\nDate=2024-03-05\r\nRepeatAfter=0\r\nRepeatTimes=0\r\n"
                                    "Quota=5\r\nTarget=\r\n"));

  // A kind that the file has no word for is stored as a Date schedule.
  TScheduleItem onDemand = list.Schedule[0];
  onDemand.eType = stOnDemand;
  Reader::updateSchedule("schedule1", onDemand);
  EXPECT_EQ(Reader::ReadSchedules().Schedule[0].eType, stDate);
}

TEST_F(SchedulesFileTest, NumbersAreNeverHandedOutTwice) {
  // The first read writes the defaults, schedule1 to schedule3.
  Reader::ReadSchedules();
  const std::string defaults = FileText();
  // Descriptions are compared after trimming, so the existing key comes back and nothing is
  // written.
  EXPECT_EQ(Reader::addtoSchedulesList("  End of the month "), "schedule2");
  EXPECT_EQ(FileText(), defaults) << "an existing description changes nothing";

  // A new key goes at the end of the list before the blank line, and its section starts with
  // Unlimited=false.
  EXPECT_EQ(Reader::addtoSchedulesList("Nightly"), "schedule4");
  EXPECT_THAT(FileText(), HasSubstr("schedule4=Nightly\r\n\r\n"));
  EXPECT_THAT(FileText(), HasSubstr("[schedule4]\r\nUnlimited=false\r\n"));
  // Until updateSchedule fills it, the new row has kind 0, an empty date, zero counts and
  // Unlimited N.
  EXPECT_EQ(ScheduleRow(4), "Nightly|0||0|0|0|N|||N");

  // Removing takes out the key line and the section, and flags row 2 deleted rather than dropping
  // it.
  Reader::removefromSchedulesList("schedule2");
  EXPECT_THAT(FileText(), ::testing::Not(HasSubstr("schedule2")));
  EXPECT_EQ(TAppDB::FindScheduleByID(2).Deleted, true);
  // A removed number is never reused: schedule5 is removed, and the next key is schedule6.
  EXPECT_EQ(Reader::addtoSchedulesList("Weekend"), "schedule5");
  Reader::removefromSchedulesList("schedule5");
  EXPECT_EQ(Reader::addtoSchedulesList("Weekend again"), "schedule6");
  EXPECT_EQ(TAppDB::readLastScheduleID(), 6);

  // A database made anew beside a file that survived: the file's numbers count.
  TAppDB::setLastScheduleID(0);
  // Even with the counter at 0, the file's highest number, 6, still counts, so schedule7 follows.
  EXPECT_EQ(Reader::addtoSchedulesList("After a new database"), "schedule7");
  EXPECT_THAT(FileText(), HasSubstr("schedule6=Weekend again\r\n"));

  // Rewriting the default file keeps the counter where it stands.
  DeleteFile(Path());
  Reader::ReadSchedules();
  // After the defaults are rewritten the counter stays at 7, so schedule8 follows although the
  // file holds only 1 to 3.
  EXPECT_EQ(Reader::addtoSchedulesList("After the defaults"), "schedule8");

  // An empty key, an unknown key and an update of an unknown key change nothing; no schedule99
  // section appears.
  Reader::removefromSchedulesList("");
  Reader::removefromSchedulesList("schedule99");
  Reader::updateSchedule("schedule99", Reader::GetEmptyScheduleItem());
  EXPECT_THAT(FileText(), ::testing::Not(HasSubstr("schedule99")));
}

TEST_F(SchedulesFileTest, ReadingRules) {
  WriteFile(
      "[schedules]\r\n"
      "schedule1= \"Quoted \"\" name\" tail\r\n"
      "schedule2=Lower-case kind\r\n"
      "schedule3=Broken days\r\n"
      "Schedule4=Capital key\r\n"
      "schedule5=No section\r\n"
      "schedule6=Old date\r\n"
      "\r\n"
      "[schedule1]\r\nType=Weekly\r\nDays=1, 3,5\r\nTime=25:00:00\r\nDate=\r\nRepeatAfter=x\r\nQuota=$10\r\n"
      "Unlimited= YES \r\nTarget= /media/a b \r\n"
      "[schedule2]\r\nType= dayofweek \r\nDays=0,64,7\r\nTime=07:08:09\r\nDate=2024-02-30\r\n"
      "[schedule3]\r\nType=DayOfMonth\r\nDays=1 ,3\r\n"
      "[schedule6]\r\nDate=1999-01-01\r\nUnlimited=on\r\n");

  // schedule3 is dropped for its unreadable Days, and the capital Schedule4 key is not read,
  // leaving four items.
  TVMBackupSchedulesList list = Reader::ReadSchedules();
  ASSERT_EQ(list.Schedule.size(), 4u);
  const TScheduleItem &one = list.Schedule[0], &two = list.Schedule[1], &five = list.Schedule[2],
                      &six = list.Schedule[3];
  // Inside quotes a doubled quote stands for one; the leading space and the text after the closing
  // quote are dropped.
  EXPECT_EQ(one.Description, "Quoted \" name");
  // An unknown kind word reads as Date and a time past 24 hours as zero. An empty date falls back
  // to 1 January 2000 without a log line, and RepeatAfter "x" reads as 0.
  EXPECT_EQ(one.eType, stDate);
  EXPECT_EQ(Reader::DaysToString(one.Days), "1,3,5");
  EXPECT_EQ(one.Time, TDateTime());
  EXPECT_EQ(one.dDate, TDateTime::Encode(2000, 1, 1));
  EXPECT_EQ(one.iRepeatAfter, 0);
  // "$10" is read as hexadecimal, so the quota is 16.
  EXPECT_EQ(one.iQuota, 16);
  // Unlimited and Target are trimmed. "YES" counts as true regardless of case, while schedule6's
  // "on" counts as false.
  EXPECT_TRUE(one.bUnlimited);
  EXPECT_EQ(one.sTarget, "/media/a b");

  // The kind word is matched after trimming and regardless of case.
  EXPECT_EQ(two.eType, stDayOfWeek);
  // Day 0 is kept in the mask along with 7, while 64 does not fit the 64-bit mask and is dropped.
  EXPECT_TRUE(two.Days.Contains(0) && two.Days.Contains(7));
  EXPECT_EQ(two.Days.Mask, (uint64_t(1) << 0) | (uint64_t(1) << 7));
  EXPECT_EQ(two.Time, TimeOfDay(7, 8, 9));
  // An impossible date such as 30 February falls back to 1 January 2000 and is logged.
  EXPECT_EQ(two.dDate, TDateTime::Encode(2000, 1, 1));

  // A key with no section still yields an item with its number and default fields.
  EXPECT_EQ(five.ScheduleID, "schedule5");
  EXPECT_EQ(five.ID, 5);
  EXPECT_EQ(five.eType, stDate);
  EXPECT_EQ(five.dDate, TDateTime::Encode(2000, 1, 1));
  EXPECT_FALSE(five.bUnlimited);
  EXPECT_FALSE(six.bUnlimited);

  // The log holds the two date conversions and the skipped schedule, in file order.
  EXPECT_THAT(LoggedLines(),
              ElementsAre("Error: format conversion from 2024-02-30 to 1999-01-01T00:00:00.000Z ScheduleID "
                          "schedule2 (GetScheduleItem)",
                          "Error: the Days value 1 ,3 of ScheduleID schedule3 cannot be read ('1 ' is not a valid "
                          "integer value), the schedule is skipped (GetScheduleItem)",
                          "Error: format conversion from 1999-01-01 to 1999-01-01T00:00:00.000Z ScheduleID "
                          "schedule6 (GetScheduleItem)"));

  // The worker reads the same but leaves the date lines to the desktop.
  install.UseAsProgram("brevaneWorker");
  EXPECT_EQ(Reader::ReadSchedules().Schedule.size(), 4u);
  EXPECT_THAT(LoggedLines(), ElementsAre(HasSubstr("Days value 1 ,3")));
}

// A number must follow the exact lower-case "schedule" prefix, and spaces after the prefix are
// allowed. A missing prefix or number gives -1; a suffix that is not a number gives -2.
TEST(ScheduleTexts, ParseIDFromScheduleID) {
  struct Case {
    const char* key;
    int32_t id;
  } cases[] = {{"schedule3", 3},  {"schedule 12", 12}, {"Schedule3", -1}, {"schedule", -1},
               {"schedule  ", -1}, {"schedule3a", -2},  {"job3", -1},      {"", -1}};
  for (const auto& c : cases) EXPECT_EQ(Reader::ParseIDFromScheduleID(c.key), c.id) << c.key;
}

TEST(ScheduleTexts, DaysBothWays) {
  struct Case {
    const char* text;
    const char* normal;
  } cases[] = {{"", ""},          {"  ", ""},           {"7", "7"},         {"1, 3,5", "1,3,5"},
               {"0,64,7", "7"},   {"32,1,32", "1,32"},  {"-1,63,33", ""},   {" 5 ", "5"}};
  // Only days 1 to 32 are written back, sorted and once each, so 0, -1, 33, 63 and 64 vanish from
  // the text.
  for (const auto& c : cases) EXPECT_EQ(Reader::DaysToString(Reader::StringToDays(c.text)), c.normal) << c.text;
  // Even so, 0 and 63 are kept as bits 0 and 63 of the mask.
  EXPECT_EQ(Reader::StringToDays("0,63").Mask, (uint64_t(1) << 63) | 1u);

  // A space before a comma, a letter, an empty part, a trailing comma or a word raises
  // EConvertError. Spaces after a comma or around the whole text are accepted.
  for (const char* bad : {"1 ,3", "1,x", "1,,2", "1,", "monday"})
    EXPECT_THROW(Reader::StringToDays(bad), EConvertError) << bad;
  try {
    Reader::StringToDays("1,2a,3");
  } catch (const EConvertError& e) {
    // The message quotes the piece that failed.
    EXPECT_EQ(e.Message(), "'2a' is not a valid integer value");
  }
}

TEST(ScheduleTexts, FindingAndComparingItems) {
  SetClock([] { return Today(); });
  // An empty item has ID -1, the Date kind, today's date and the current time of day to the
  // millisecond.
  TScheduleItem empty = Reader::GetEmptyScheduleItem();
  EXPECT_EQ(empty.ID, -1);
  EXPECT_EQ(empty.eType, stDate);
  EXPECT_EQ(empty.dDate, DateOf(Today()));
  EXPECT_EQ(empty.Time, TDateTime::FromMilliseconds(TimeOfDayMs(Today())));

  TScheduleList list(3);
  list[0].ScheduleID = "schedule1";
  list[1].ScheduleID = "schedule2";
  list[2].ScheduleID = "schedule1";
  list[2].Description = "the later one";
  // When a key is duplicated the later item wins. Keys match case-sensitively, and a miss gives an
  // empty item.
  EXPECT_EQ(Reader::findScheduleListItemByID(list, "schedule1").Description, "the later one");
  EXPECT_EQ(Reader::findScheduleListItemByID(list, "Schedule1").ID, -1);
  EXPECT_EQ(Reader::findScheduleListItemByID(list, "").ScheduleID, "");
  TVMBackupSchedulesList file;
  file.Schedule = list;
  EXPECT_EQ(Reader::ScheduleItemForScheduleID(file, "schedule1").Description, "the later one");
  // A miss returns an empty item dated today.
  EXPECT_EQ(Reader::ScheduleItemForScheduleID(file, "schedule9").dDate, DateOf(Today()));

  TScheduleItem a = empty;
  a.Description = " Nightly ";
  TScheduleItem b = a;
  b.Description = "Nightly";
  b.ScheduleID = "schedule9";
  b.ID = 9;
  // Descriptions are compared after trimming, and ID and ScheduleID are ignored.
  EXPECT_FALSE(Reader::HasScheduleItemChanged(a, b));
  std::vector<std::function<void(TScheduleItem&)>> changes = {
      [](TScheduleItem& s) { s.Description = "nightly"; },
      [](TScheduleItem& s) { s.eType = stDayOfYear; },
      [](TScheduleItem& s) { s.Days.Include(3); },
      [](TScheduleItem& s) { s.dDate = IncDay(s.dDate); },
      [](TScheduleItem& s) { s.Time = IncMilliSecond(s.Time); },
      [](TScheduleItem& s) { s.iRepeatAfter = 1; },
      [](TScheduleItem& s) { s.iRepeatTimes = 1; },
      [](TScheduleItem& s) { s.iQuota = 1; },
      [](TScheduleItem& s) { s.bUnlimited = true; },
      [](TScheduleItem& s) { s.sTarget = "/media/x"; },
  };
  // Each of the ten fields changed alone counts as a change, down to a one-millisecond time shift
  // or a change of case in the description.
  for (size_t i = 0; i < changes.size(); ++i) {
    TScheduleItem changed = b;
    changes[i](changed);
    EXPECT_TRUE(Reader::HasScheduleItemChanged(a, changed)) << "change " << i;
  }
  // Undoes the fake clock set at the start, since this plain test has no fixture to do it.
  SetClock(nullptr);
}

}  // namespace
