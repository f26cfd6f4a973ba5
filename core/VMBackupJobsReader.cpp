/*
 * Reads and edits the user's jobs file, UserAppSupportPath + JobsFileName, and keeps the database
 * in step with it. Its [jobs] section maps keys "jobN" to a machine's .vmx path. A section named
 * by the same key holds IsSelected and one on/off key per schedule whose name starts with
 * "schedule". Each editing method opens the file, finds the entry by its .vmx path, writes and
 * calls UpdateFile before it touches TAppDB. NextJobScheduleItemForVM joins jobs, schedules and
 * the database's last-run times to pick a machine's earliest next run.
 */
#include "core/VMBackupJobsReader.h"

#include <algorithm>

#include "core/AppDB.h"
#include "core/IniFiles.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

constexpr const char* kJobsSection = "jobs";
constexpr const char* kKeyPrefix = "job";
constexpr const char* kSchedulePrefix = "schedule";

// The prefix test is case-sensitive.
bool HasPrefix(const std::string& key, const std::string& prefix) { return key.compare(0, prefix.size(), prefix) == 0; }

// The text after the first "=" of a "name=value" line, dequoted and trimmed.
std::string LineValue(const std::string& line) {
  size_t eq = line.find('=');
  return eq == std::string::npos ? "" : Trim(TiniReader::Dequote(line.substr(eq + 1)));
}

// The entry number of a key: -1 without the prefix "job" (case counts) or a
// number after it, -2 when what follows is not an integer.
int32_t EntryNumber(const std::string& key) {
  if (!HasPrefix(key, kKeyPrefix)) return -1;
  // E.g. "job12" gives 12, "job" gives -1, "jobx" gives -2 and "Job5" gives -1. The text after the
  // three letters of "job" is trimmed first.
  std::string rest = Trim(key.substr(3));
  if (rest.empty()) return -1;
  int32_t ID;
  return TryStrToInt(rest, ID) ? ID : -2;
}

// The highest entry number among the keys, whatever their case: a key
// "Job7" and a new "job7" are the same key of the file.
int32_t HighestEntryNumber(const std::vector<std::string>& keys) {
  int32_t highest = 0;
  for (const auto& key : keys)
    if (StartsText(kKeyPrefix, key)) highest = std::max(highest, EntryNumber(kKeyPrefix + key.substr(3)));
  return highest;
}

// "jobs.ini" also takes "on" as on.
bool OnOff(const std::string& value) { return TiniReader::vlBool(value) || LowerCase(Trim(value)) == "on"; }

// The key of the last line of [jobs] that lists sVmx; empty when none does.
std::string KeyForVmx(const TIniFile& ini, const std::string& sVmx) {
  auto keys = ini.ReadSection(kJobsSection);
  auto lines = ini.ReadSectionValues(kJobsSection);
  const std::string wanted = Trim(TiniReader::Dequote(sVmx));
  std::string found;
  // Keys and value lines are paired by index. A later match replaces an earlier one, and paths are
  // compared case-sensitively.
  for (size_t i = 0; i < keys.size() && i < lines.size(); ++i)
    if (LineValue(lines[i]) == wanted) found = keys[i];
  return found;
}

TJobItem ReadJobItem(const TMemIniFile& ini, const std::string& key, const std::string& line) {
  TJobItem job;
  job.fileName = LineValue(line);
  job.FileExists = FileExists(job.fileName);
  job.JobID = key;
  job.ID = EntryNumber(key);
  // A key with no section of its own keeps TJobItem's defaults for IsSelected and Scheduled.
  if (!ini.SectionExists(key)) return job;
  job.IsSelected = OnOff(ini.ReadString(key, "IsSelected", "false"));
  auto names = ini.ReadSection(key);
  auto values = ini.ReadSectionValues(key);
  for (size_t i = 0; i < names.size() && i < values.size(); ++i)
    if (HasPrefix(names[i], kSchedulePrefix)) job.Scheduled.push_back({names[i], OnOff(LineValue(values[i]))});
  return job;
}

}  // namespace

std::string TVMBackupJobsReader::FileName() { return UserAppSupportPath + JobsFileName; }

TVMBackupJobList TVMBackupJobsReader::ReadJobs() {
  TVMBackupJobList list;
  const std::string path = FileName();
  // Without the file the list is empty, and its FileExists and Config keep their defaults.
  if (!FileExists(path)) return list;
  list.FileExists = true;
  list.Config = path;
  TMemIniFile ini(path);
  auto keys = ini.ReadSection(kJobsSection);
  auto lines = ini.ReadSectionValues(kJobsSection);
  for (size_t i = 0; i < keys.size() && i < lines.size(); ++i)
    if (HasPrefix(keys[i], kKeyPrefix)) list.Job.push_back(ReadJobItem(ini, keys[i], lines[i]));
  return list;
}

void TVMBackupJobsReader::addVMtoJobList(const std::string& sVmx) {
  TIniFile ini(FileName());
  // A machine that is already listed is left alone, so calling this twice adds one entry.
  if (!KeyForVmx(ini, sVmx).empty()) return;
  // A file that outlived its database must not have an entry taken over by
  // another machine, nor an old entry's number given out again.
  int32_t N = std::max(TAppDB::readLastJobID(), HighestEntryNumber(ini.ReadSection(kJobsSection))) + 1;
  // E.g. a last id of 4 in the database and a key "Job7" in the file give the new key job8.
  std::string key = kKeyPrefix + std::to_string(N);
  ini.WriteString(kJobsSection, key, sVmx);
  ini.WriteString(key, "IsSelected", "true");
  ini.UpdateFile();
  // The database learns the number only after the file is saved.
  TAppDB::setLastJobID(N);
}

void TVMBackupJobsReader::removeVMfromJobList(const std::string& sVmx) {
  TIniFile ini(FileName());
  std::string key = KeyForVmx(ini, sVmx);
  if (key.empty()) return;
  // Only the last entry listing the machine is removed; its database rows are not touched here.
  ini.DeleteKey(kJobsSection, key);
  ini.EraseSection(key);
  ini.UpdateFile();
}

void TVMBackupJobsReader::addScheduletoVM(const std::string& sVmx, const std::string& sScheduleID) {
  TIniFile ini(FileName());
  std::string key = KeyForVmx(ini, sVmx);
  if (key.empty()) return;
  ini.WriteString(key, sScheduleID, "on");
  ini.UpdateFile();
  int32_t JobID = EntryNumber(key);
  int32_t ScheduleID = TVMBackupSchedulesReader::ParseIDFromScheduleID(sScheduleID);
  // A key whose number is -2, or a schedule id that does not parse to a non-negative number,
  // leaves the file change in place without a database row.
  if (JobID >= 0 && ScheduleID >= 0) TAppDB::AddVMJob(JobID, ScheduleID, TAppDB::VMIDforVirtualMachineVmx(sVmx));
}

void TVMBackupJobsReader::removeSchedulefromVM(const std::string& sVmx, const std::string& sScheduleID) {
  TIniFile ini(FileName());
  std::string key = KeyForVmx(ini, sVmx);
  if (key.empty()) return;
  ini.DeleteKey(key, sScheduleID);
  ini.UpdateFile();
  int32_t JobID = EntryNumber(key);
  int32_t ScheduleID = TVMBackupSchedulesReader::ParseIDFromScheduleID(sScheduleID);
  if (JobID >= 0 && ScheduleID >= 0) TAppDB::markVMJobDeleted(JobID, ScheduleID);
}

void TVMBackupJobsReader::changeJobState(const std::string& sJobID, bool bSelected) {
  TIniFile ini(FileName());
  auto keys = ini.ReadSection(kJobsSection);
  const std::string wanted = LowerCase(Trim(sJobID));
  // The key is matched trimmed and in any case, but the section written is named by sJobID as
  // given.
  if (std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return LowerCase(Trim(k)) == wanted; }))
    return;
  ini.WriteString(sJobID, "IsSelected", bSelected ? "true" : "false");
  ini.UpdateFile();
}

bool TVMBackupJobsReader::JobFileExists() { return FileExists(FileName()); }

TVMBackupJobList TVMBackupJobsReader::EmptyJobList() { return TVMBackupJobList(); }

TWQJobScheduleItem TVMBackupJobsReader::NextJobScheduleItemForVM(const TJobList& Jobs, const TScheduleList& Schedules,
                                                                 const std::string& sVmx) {
  TWQJobScheduleItem result{0, TVMBackupSchedulesReader::GetEmptyScheduleItem()};
  // The earliest time wins. Because the test is a strict <, a tie keeps the first one found, and a
  // time not before NeverDateTime never replaces JobID 0 and the empty item.
  TDateTime best = NeverDateTime();
  if (sVmx.empty()) return result;
  for (const TJobItem& job : Jobs) {
    // Paths are compared exactly, with no trimming or case folding.
    if (job.fileName != sVmx) continue;
    for (const TJobScheduledItem& scheduled : job.Scheduled) {
      TScheduleItem item = TVMBackupSchedulesReader::findScheduleListItemByID(Schedules, scheduled.sScheduleID);
      if (item.ID < 0) continue;
      TVMJobRecord row = TAppDB::VMJobRecordForJobSchedule(job.ID, item.ID);
      // The stored last-run time is used only when the database row exists and has run; otherwise
      // "" is passed.
      std::string text = row.JobID >= 0 && row.ScheduledRan ? row.Scheduled : "";
      TDateTime t;
      try {
        t = TVMBackupSchedulesReader::ScheduleItemNextDateTime(item, text);
      } catch (const EConvertError& e) {
        // One damaged row must not keep the machine's other schedules from running.
        WriteToLog("Error: the Scheduled time " + text + " of Job " + std::to_string(job.ID) + ";" +
                   std::to_string(item.ID) + " cannot be read (" + e.Message() +
                   "), the schedule is skipped (NextJobScheduleItemForVM)");
        continue;
      }
      if (t < best) {
        best = t;
        result = {job.ID, item};
      }
    }
  }
  return result;
}

TDateTime TVMBackupJobsReader::NextJobDateTimeForVmx(const std::string& sVmx) {
  // Both files are read afresh on each call.
  TVMBackupJobList jobs = ReadJobs();
  TVMBackupSchedulesList schedules = TVMBackupSchedulesReader::ReadSchedules();
  TWQJobScheduleItem found = NextJobScheduleItemForVM(jobs.Job, schedules.Schedule, sVmx);
  // A negative schedule ID means no schedule was found for the machine.
  if (found.ScheduleItem.ID < 0) return NeverDateTime();
  return TVMBackupSchedulesReader::ScheduleItemNextDateTime(found.ScheduleItem, "");
}
