/*
 * Reads and changes schedules.ini and keeps the database's schedule rows in step with it.
 * ReadSchedules loads the whole file with the in-memory ini and pairs each key of [schedules] with
 * the line at the same position to get its description. It then builds one item per key from the
 * section of the same name. Most changing methods open the file directly, change a few keys, save
 * it with UpdateFile and only then update the database. New schedule numbers come from the larger
 * of the database's last ID and the file's highest key. Day sets travel as comma-separated numbers
 * through StringToDays and DaysToString.
 */
#include "core/VMBackupSchedulesReader.h"

#include <algorithm>
#include <optional>

#include "core/AppDB.h"
#include "core/IniFiles.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

constexpr const char* kSchedulesSection = "schedules";
constexpr const char* kKeyPrefix = "schedule";

// The prefix is 8 characters and compared with case, so "Schedule1" fails, and so does any key
// shorter than the prefix.
bool HasKeyPrefix(const std::string& key) { return key.compare(0, 8, kKeyPrefix) == 0; }

// The text after the first "=" of a "name=value" line.
std::string LineValue(const std::string& line) {
  size_t eq = line.find('=');
  // A line without "=" has no value, so its description is empty.
  return eq == std::string::npos ? "" : line.substr(eq + 1);
}

std::string LineDescription(const std::string& line) { return Trim(TiniReader::Dequote(LineValue(line))); }

// The highest schedule number among the keys, 0 when there is none.
int32_t HighestScheduleNumber(const std::vector<std::string>& keys) {
  int32_t highest = 0;
  // ParseIDFromScheduleID answers -1 or -2 for keys that are not schedule numbers, and starting at
  // 0 lets max drop them; keys "schedule2" and "schedule9" give 9.
  for (const auto& key : keys) highest = std::max(highest, TVMBackupSchedulesReader::ParseIDFromScheduleID(key));
  return highest;
}

// The key of the last line whose description equals sDescription trimmed.
std::string KeyForDescription(const TIniFile& ini, const std::string& sDescription) {
  auto keys = ini.ReadSection(kSchedulesSection);
  auto lines = ini.ReadSectionValues(kSchedulesSection);
  std::string found;
  // Keys and "name=value" lines are paired by position, and each match overwrites found, so with
  // two schedules named "Daily" the later key is answered; the file's side is dequoted and
  // trimmed, sDescription only trimmed.
  for (size_t i = 0; i < keys.size() && i < lines.size(); ++i)
    if (LineDescription(lines[i]) == Trim(sDescription)) found = keys[i];
  return found;
}

// stUndefined, which addtoSchedulesList records in the database, is written as "Date" like any
// other kind not listed.
std::string ScheduleTypeToString(TScheduleType eType) {
  switch (eType) {
    case stDayOfWeek: return "DayOfWeek";
    case stDayOfMonth: return "DayOfMonth";
    case stDayOfYear: return "DayOfYear";
    default: return "Date";
  }
}

// The text is trimmed and read without case, and an unknown text becomes stDate, so a hand-edited
// Type never fails the read.
TScheduleType StringToScheduleType(const std::string& text) {
  std::string s = LowerCase(Trim(text));
  if (s == "dayofweek") return stDayOfWeek;
  if (s == "dayofmonth") return stDayOfMonth;
  if (s == "dayofyear") return stDayOfYear;
  return stDate;
}

// Keeps only the time-of-day part of t and drops its date.
TDateTime TimeOfDay(TDateTime t) { return TDateTime::FromMilliseconds(TimeOfDayMs(t)); }

TDateTime NoDate() { return TDateTime::Encode(2000, 1, 1); }
// A date that reads as this one was not meant by anybody.
TDateTime FailedDate() { return TDateTime::Encode(1999, 1, 1); }

TDateTime ReadScheduleDate(const std::string& text, const std::string& section) {
  // An absent Date gives NoDate rather than an error.
  if (text.empty()) return NoDate();
  TDateTime date;
  // A text that parses to FailedDate is treated like one that does not parse at all.
  if (TryParseDateText(text, date) && date != FailedDate()) return date;
  // Only the desktop program (no AppName) logs the bad text; every program falls back to NoDate.
  if (AppName.empty())
    WriteToLog("Error: format conversion from " + text + " to " + DateToISO8601(FailedDate()) + " ScheduleID " +
               section + " (GetScheduleItem)");
  return NoDate();
}

TScheduleItem MissingSectionItem() {
  TScheduleItem item;
  item.dDate = NoDate();
  return item;
}

// The schedule of key, with the line of [schedules] that holds it; nothing
// when its Days cannot be read.
std::optional<TScheduleItem> ReadScheduleItem(const TMemIniFile& ini, const std::string& key,
                                              const std::string& line) {
  TScheduleItem item = MissingSectionItem();
  item.ScheduleID = key;
  item.ID = TVMBackupSchedulesReader::ParseIDFromScheduleID(key);
  item.Description = LineDescription(line);
  // A key listed in [schedules] without its own section still yields an item, with its number, its
  // description, default values and NoDate.
  if (!ini.SectionExists(key)) return item;
  item.eType = StringToScheduleType(ini.ReadString(key, "Type", "Date"));
  std::string days = ini.ReadString(key, "Days", "");
  try {
    item.Days = TVMBackupSchedulesReader::StringToDays(days);
  } catch (const EConvertError& e) {
    // One damaged schedule must not stop the worker from running every other job.
    WriteToLog("Error: the Days value " + days + " of ScheduleID " + key + " cannot be read (" + e.Message() +
               "), the schedule is skipped (GetScheduleItem)");
    return std::nullopt;
  }
  TDateTime time;
  // A Time that cannot be read keeps the item's default time instead of failing.
  if (TryParseTimeText(ini.ReadString(key, "Time", ""), time)) item.Time = time;
  item.dDate = ReadScheduleDate(ini.ReadString(key, "Date", ""), key);
  item.iRepeatAfter = ini.ReadInteger(key, "RepeatAfter", 0);
  item.iRepeatTimes = ini.ReadInteger(key, "RepeatTimes", 0);
  item.iQuota = ini.ReadInteger(key, "Quota", 0);
  item.bUnlimited = TiniReader::vlBool(ini.ReadString(key, "Unlimited", "false"));
  item.sTarget = ini.ReadString(key, "Target", "");
  return item;
}

// One default schedule. Day is the single member of Days, and 32 stands for the last day of the
// month, as in the next-run rules.
struct TDefaultScheduleEntry {
  int32_t ID;
  const char* Description;
  TScheduleType eType;
  int Day;  // 0: none
  int Hour, Minute;
  int32_t Quota;
};

// Sundays at 23:31 keeping 4, the last day of the month at 14:29 keeping 6,
// and the day of the year on which the file was made at 22:31 keeping 2.
constexpr TDefaultScheduleEntry kDefaultSchedules[] = {
    {1, "Weekly backup", stDayOfWeek, 7, 23, 31, 4},
    {2, "End of the month", stDayOfMonth, 32, 14, 29, 6},
    {3, "End of the Year", stDayOfYear, 0, 22, 31, 2},
};

TScheduleItem DefaultScheduleItem(const TDefaultScheduleEntry& entry, TDateTime today) {
  TScheduleItem item;
  item.ScheduleID = kKeyPrefix + std::to_string(entry.ID);
  item.ID = entry.ID;
  item.Description = entry.Description;
  item.eType = entry.eType;
  item.dDate = today;
  // The date part is fixed, so only the hour and minute carry meaning; the next-run rules read
  // only the clock time.
  item.Time = TDateTime::Encode(1899, 12, 30, entry.Hour, entry.Minute);
  item.iQuota = entry.Quota;
  item.bUnlimited = true;
  if (entry.Day) item.Days.Include(entry.Day);
  return item;
}

// The keys of one schedule's section in the order updateSchedule writes them.
// Unlimited stands first in the file all the same: addtoSchedulesList wrote it.
std::vector<std::pair<std::string, std::string>> SectionValues(const TScheduleItem& item) {
  return {
      {"Type", ScheduleTypeToString(item.eType)},
      {"Days", TVMBackupSchedulesReader::DaysToString(item.Days)},
      {"Time", FormatTimeText(item.Time)},
      {"Date", FormatDateText(item.dDate)},
      {"RepeatAfter", std::to_string(item.iRepeatAfter)},
      {"RepeatTimes", std::to_string(item.iRepeatTimes)},
      {"Quota", std::to_string(item.iQuota)},
      {"Unlimited", item.bUnlimited ? "true" : "false"},
      {"Target", item.sTarget},
  };
}

// Builds the whole default file as lines: the [schedules] list of keys and descriptions, a blank
// line, then each schedule's section with Unlimited first and a blank line after it.
TDefaultSchedule DefaultScheduleLines(const std::vector<TScheduleItem>& items) {
  TDefaultSchedule lines{"[schedules]"};
  for (const auto& item : items) lines.push_back(item.ScheduleID + "=" + item.Description);
  lines.push_back("");
  for (const auto& item : items) {
    lines.push_back("[" + item.ScheduleID + "]");
    lines.push_back(std::string("Unlimited=") + (item.bUnlimited ? "true" : "false"));
    for (const auto& [key, value] : SectionValues(item))
      if (key != "Unlimited") lines.push_back(key + "=" + value);
    lines.push_back("");
  }
  return lines;
}

}  // namespace

std::string TVMBackupSchedulesReader::FileName() { return UserAppSupportPath + SchedulesFileName; }

TVMBackupSchedulesList TVMBackupSchedulesReader::ReadSchedules() {
  TVMBackupSchedulesList list;
  const std::string path = FileName();
  // Only the desktop writes the defaults; a worker (AppName set) then finds no file and answers
  // the empty list.
  if (!FileExists(path) && AppName.empty()) WriteDefaultSchedules();
  if (!FileExists(path)) return list;
  list.FileExists = true;
  list.Config = path;
  TMemIniFile ini(path);
  auto keys = ini.ReadSection(kSchedulesSection);
  auto lines = ini.ReadSectionValues(kSchedulesSection);
  // ReadSection and ReadSectionValues are paired by position, and the loop stops at the shorter of
  // the two.
  for (size_t i = 0; i < keys.size() && i < lines.size(); ++i) {
    // Keys in [schedules] without the "schedule" prefix are passed over.
    if (!HasKeyPrefix(keys[i])) continue;
    // A nullopt from an unreadable Days drops only that one schedule.
    if (auto item = ReadScheduleItem(ini, keys[i], lines[i])) list.Schedule.push_back(*item);
  }
  return list;
}

void TVMBackupSchedulesReader::WriteDefaultSchedules() {
  // All defaults take today's date, with the time of day cut off.
  const TDateTime today = DateOf(Now());
  std::vector<TScheduleItem> items;
  for (const auto& entry : kDefaultSchedules) {
    items.push_back(DefaultScheduleItem(entry, today));
    // The database rows are added before the file is written, so they exist even when the write
    // fails.
    TAppDB::AddSchedule(entry.ID, entry.Description, entry.eType);
  }
  try {
    WriteFileAtomically(FileName(), JoinLinesCRLF(DefaultScheduleLines(items)));
  } catch (const EFCreateError& e) {
    // Callers see a failed create as EInOutError, with the same message.
    throw EInOutError(e.Message());
  }
  // The rows get every column, so the worker keeps as many backups as the file
  // says, and a row left deleted by an earlier file is in use again.
  for (const auto& item : items) TAppDB::UpdateSchedule(item.ID, item);
  // Numbers once handed out stay used, even those of schedules removed since.
  TAppDB::setLastScheduleID(std::max(TAppDB::readLastScheduleID(), items.back().ID));
}

std::string TVMBackupSchedulesReader::addtoSchedulesList(const std::string& sDescription) {
  TIniFile ini(FileName());
  // The last ID is read before the description check but is used only when a new key is needed.
  int32_t last = TAppDB::readLastScheduleID();
  std::string existing = KeyForDescription(ini, sDescription);
  // An existing description is answered as it is, with no write and no new number.
  if (!existing.empty()) return existing;
  // A file that outlived its database must not have its schedules overwritten.
  int32_t ID = std::max(last, HighestScheduleNumber(ini.ReadSection(kSchedulesSection))) + 1;
  // Worked: database last ID 3 and file keys schedule1 and schedule7 give ID 8 and the key
  // "schedule8".
  std::string key = kKeyPrefix + std::to_string(ID);
  ini.WriteString(kSchedulesSection, key, sDescription);
  // A new schedule holds only Unlimited=false until updateSchedule fills in the rest.
  ini.WriteString(key, "Unlimited", "false");
  ini.UpdateFile();
  // The database learns the number only after the file is saved.
  TAppDB::setLastScheduleID(ID);
  // The row gets stUndefined; its real kind arrives with updateSchedule.
  TAppDB::AddSchedule(ID, sDescription, stUndefined);
  return key;
}

void TVMBackupSchedulesReader::updateSchedule(const std::string& sScheduleID, const TScheduleItem& ScheduleItem) {
  TIniFile ini(FileName());
  auto keys = ini.ReadSection(kSchedulesSection);
  bool known = std::any_of(keys.begin(), keys.end(),
                           [&](const std::string& key) { return SameText(Trim(key), Trim(sScheduleID)); });
  // The key must already be in [schedules] (compared trimmed and without case); an unknown key is
  // ignored, so this never creates a schedule.
  if (!known) return;
  // Writes use sScheduleID as given, not the file's own spelling of the key.
  ini.WriteString(kSchedulesSection, sScheduleID, ScheduleItem.Description);
  for (const auto& [key, value] : SectionValues(ScheduleItem)) ini.WriteString(sScheduleID, key, value);
  ini.UpdateFile();
  // The database row is found by the number parsed from sScheduleID, which needs the exact
  // lower-case prefix.
  TAppDB::UpdateSchedule(ParseIDFromScheduleID(sScheduleID), ScheduleItem);
}

void TVMBackupSchedulesReader::removefromSchedulesList(const std::string& sScheduleID) {
  // An empty key returns before the file is opened.
  if (sScheduleID.empty()) return;
  TIniFile ini(FileName());
  auto keys = ini.ReadSection(kSchedulesSection);
  // The key must be present, compared without case but untrimmed; otherwise neither the file nor
  // the database changes.
  if (std::none_of(keys.begin(), keys.end(), [&](const std::string& key) { return SameText(key, sScheduleID); }))
    return;
  ini.DeleteKey(kSchedulesSection, sScheduleID);
  ini.EraseSection(sScheduleID);
  ini.UpdateFile();
  // The database is told only after the file is saved.
  TAppDB::markScheduleDeleted(ParseIDFromScheduleID(sScheduleID));
}

void TVMBackupSchedulesReader::removefromSchedulesListByDescription(const std::string& sDescription) {
  TIniFile ini(FileName());
  std::string key = KeyForDescription(ini, sDescription);
  // No matching description means nothing is written.
  if (key.empty()) return;
  ini.DeleteKey(kSchedulesSection, key);
  ini.EraseSection(key);
  ini.UpdateFile();
}

int32_t TVMBackupSchedulesReader::ParseIDFromScheduleID(const std::string& sScheduleID) {
  // Worked: "schedule12" gives 12, "schedule 5" gives 5 after trimming, "schedule" gives -1,
  // "schedulex" gives -2 and "Schedule3" gives -1.
  if (!HasKeyPrefix(sScheduleID)) return -1;
  std::string rest = Trim(sScheduleID.substr(8));
  if (rest.empty()) return -1;
  int32_t ID;
  return TryStrToInt(rest, ID) ? ID : -2;
}

namespace {

// The platform's conversion takes blanks around a number; a day list does not
// take one before its comma.
int32_t DayNumber(const std::string& part) {
  // A blank or control character at the end is refused, so "1 ,3" raises; blanks after a comma are
  // already trimmed away by the caller.
  if (!part.empty() && static_cast<unsigned char>(part.back()) <= ' ')
    throw EConvertError("'" + part + "' is not a valid integer value");
  return StrToInt(part);
}

}  // namespace

TScheduleDays TVMBackupSchedulesReader::StringToDays(const std::string& S) {
  TScheduleDays days;
  // The whole text is trimmed, so the last part never ends in a blank.
  std::string rest = LowerCase(Trim(S));
  if (rest.empty()) return days;
  // Worked: "1,3, 5" takes 1 and leaves "3, 5", then takes 3 and leaves "5"; the Include after the
  // loop takes that 5.
  for (size_t comma = rest.find(','); comma != std::string::npos; comma = rest.find(',')) {
    days.Include(DayNumber(rest.substr(0, comma)));
    rest = Trim(rest.substr(comma + 1));
  }
  days.Include(DayNumber(rest));
  return days;
}

std::string TVMBackupSchedulesReader::DaysToString(const TScheduleDays& Days) {
  std::string text;
  // Members outside 1 to 32 are left out of the text; {32, 7} gives "7,32".
  for (int day = 1; day <= 32; ++day)
    if (Days.Contains(day)) text += (text.empty() ? "" : ",") + std::to_string(day);
  return text;
}

TScheduleItem TVMBackupSchedulesReader::GetEmptyScheduleItem() {
  // The empty item is dated today at the current clock time, so it differs from call to call.
  TDateTime now = Now();
  TScheduleItem item;
  item.dDate = DateOf(now);
  item.Time = TimeOfDay(now);
  return item;
}

TScheduleItem TVMBackupSchedulesReader::findScheduleListItemByID(const TScheduleList& ScheduleList,
                                                                 const std::string& sID) {
  // An empty key answers the empty item without searching.
  if (sID.empty()) return GetEmptyScheduleItem();
  // Searching from the end makes the last item with the key win over earlier duplicates.
  auto found = std::find_if(ScheduleList.rbegin(), ScheduleList.rend(),
                            [&](const TScheduleItem& item) { return item.ScheduleID == sID; });
  return found == ScheduleList.rend() ? GetEmptyScheduleItem() : *found;
}

TScheduleItem TVMBackupSchedulesReader::ScheduleItemForScheduleID(const TVMBackupSchedulesList& Schedules,
                                                                  const std::string& sSchedule) {
  // Unlike findScheduleListItemByID, an empty key is searched for as well, and it matches an item
  // whose ScheduleID is empty.
  auto found = std::find_if(Schedules.Schedule.rbegin(), Schedules.Schedule.rend(),
                            [&](const TScheduleItem& item) { return item.ScheduleID == sSchedule; });
  return found == Schedules.Schedule.rend() ? GetEmptyScheduleItem() : *found;
}

bool TVMBackupSchedulesReader::HasScheduleItemChanged(const TScheduleItem& OldSchedule,
                                                      const TScheduleItem& updSchedule) {
  return Trim(OldSchedule.Description) != Trim(updSchedule.Description) || OldSchedule.eType != updSchedule.eType ||
         OldSchedule.Days != updSchedule.Days || OldSchedule.dDate != updSchedule.dDate ||
         OldSchedule.Time != updSchedule.Time || OldSchedule.iRepeatAfter != updSchedule.iRepeatAfter ||
         OldSchedule.iRepeatTimes != updSchedule.iRepeatTimes || OldSchedule.iQuota != updSchedule.iQuota ||
         OldSchedule.bUnlimited != updSchedule.bUnlimited || OldSchedule.sTarget != updSchedule.sTarget;
}
