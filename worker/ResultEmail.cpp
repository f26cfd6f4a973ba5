#include "worker/ResultEmail.h"

#include <algorithm>
#include <optional>

#include "core/AppDB.h"
#include "core/DiskFree.h"
#include "core/SmtpMail.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "worker/JobWorker.h"

namespace {

const std::string CRLF = "\r\n";
constexpr size_t kFileNameWidth = 78;

// The Name of the machine's row; none when the .vmx has no row.
std::optional<std::string> MachineName(const std::string& sVmx) {
  int32_t VMID = TAppDB::VMIDforVirtualMachineVmx(sVmx);
  if (VMID < 0) return std::nullopt;
  return TAppDB::VMRecordforID(VMID).Name;
}

// Names are padded by characters, so that UTF-8 names line up like others.
std::string PadRight(const std::string& text, size_t width) {
  size_t characters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
  return characters >= width ? text : text + std::string(width - characters, ' ');
}

std::string DetailsBlock(int32_t ArchiveID) {
  TBackupArchiveDetailList details = TAppDB::BackupArchiveDetailsList(ArchiveID);
  if (details.empty()) return "";
  std::string block = "--------------------------- DETAILS START----------------" + CRLF;
  uint64_t total = 0;
  for (const TBackupArchiveDetailRecord& detail : details) {
    block += "  " + PadRight(detail.FileName, kFileNameWidth) + "      " + HumanReadableByteSize(detail.FileSize) + CRLF;
    total += detail.FileSize;
  }
  return block + "--------------------------- DETAILS END -----------------" + CRLF + CRLF +
         "Virtual Machine size: " + HumanReadableByteSize(total) + CRLF +
         "--------------------------------------- -----------------" + CRLF;
}

std::string WithReason(const std::string& text, const TSmtpResult& result, const std::string& unknownText) {
  if (result.ErrorMessage.empty()) return unknownText;
  return text + CRLF + CRLF + result.ErrorKind + "/" + result.ErrorMessage;
}

std::string FailureText(const TSmtpResult& result) {
  switch (result.Outcome) {
    case TSmtpOutcome::NotConnected:
      return "Unable to connect to the email server.";
    case TSmtpOutcome::AuthenticationFailed:
      return "Error while trying to connect to email server, unable to authenticate.";
    case TSmtpOutcome::SendFailed:
      return WithReason("Connected to server, but unable to send email.", result,
                        "Connected to server, but unable to send email, error unknown.");
    default:
      return WithReason("Unable to send email.", result, "Unable to send email, error unknown.");
  }
}

TSmtpResult TrySend(const TEmailSettingsItem& settings, const std::string& sSubject, const std::string& sBody) {
  try {
    return SendSmtpMail(settings, sSubject, sBody);
  } catch (const std::exception& e) {
    return TSmtpResult{TSmtpOutcome::Failed, ExceptionClassName(e), e.what()};
  }
}

}  // namespace

void SendResultEmail(const TjobWorker& job, int32_t eStatus, const std::string& sInfo) {
  if (job.JobType != jtBackup && job.JobType != jtOnDemand) return;
  TEmailSettingsItem settings = TAppDB::readEmailSettings();
  std::string subjectText;
  if (eStatus == jrOK && settings.emailOnSuccess)
    subjectText = settings.emailSuccess;
  else if (eStatus == jrFailed && settings.emailOnFail)
    subjectText = settings.emailFail;
  else
    return;
  std::optional<std::string> name = MachineName(job.sVmx);
  std::string subject = subjectText + " " + (name ? *name + " " : "") + sInfo;
  WriteToLog("creating emailbody ");
  std::string body = EmailBody(job, name.value_or("")) + DiskSpaceReport(job.sTargetVolumeName);
  SendEmail(job, settings, subject, body);
}

std::string EmailBody(const TjobWorker& job, const std::string& sName) {
  std::string body = "Virtual Machine   : " + sName + CRLF + CRLF +
                     "Backup source path: " + ExtractFilePath(job.sVmx) + CRLF + CRLF +
                     "Backup written to: " + job.sTarget + CRLF +
                     "Backup date: " + FormatDateTimeStamp(job.dtStart) + CRLF;
  if (EnvironmentSettings.brevane_DisableFileHash)
    body += CRLF + "WARNING: FILE HASHING VERIFICATION DISABLED " + CRLF +
            "Brevane cannot guarantee the correctness of your backup " + CRLF + CRLF;
  return body + CRLF + DetailsBlock(job.ArchiveID);
}

std::string DiskSpaceReport(const std::string& sVolume) {
  std::string report = "--------------------------- BACKUP TARGET----------------" + CRLF + CRLF +
                       "U S E D  &  F R E E   D I S K S P A C E" + CRLF + CRLF + sVolume + CRLF + CRLF;
  TDiskFreeItem item = TDiskFree::ItemForMountPoint(sVolume, TDiskFree::Read().mounts);
  // Not in the list (a folder on a volume, or a share that is not listed): ask for the path itself.
  if (item.bError && item.NodeName.empty() && item.mountPoint.empty() && item.Size == 0)
    item = TDiskFree::dfMountItem(sVolume, sVolume);
  if (item.bError) return report + "Error: Unable to connect to " + sVolume;
  if (item.mountPoint == sVolume)
    report += "Capacity:  " + TDiskFree::humanReadableDiskSize(item.Size) + CRLF +
              "Used:      " + TDiskFree::humanReadableDiskSize(item.Used) + CRLF +
              "Available: " + TDiskFree::humanReadableDiskSize(item.Available) + CRLF;
  return report;
}

void SendEmail(const TjobWorker& job, const TEmailSettingsItem& settings, const std::string& sSubject,
               const std::string& sBody) {
  std::string missing = std::string(settings.smtpServer.empty() ? "smtp server " : "") +
                        (settings.senderAddress.empty() ? "sender address " : "") +
                        (settings.recipientAddress.empty() ? "recipient address " : "");
  if (!missing.empty()) {
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpFinish, jrFailed, llDetail,
                     "Unable to send email, a required field is empty. Missing " + missing + "settings.", true);
    return;
  }
  WriteToLog("Preparing to send notification email");
  TSmtpResult result = TrySend(settings, sSubject, sBody);
  if (result.Outcome == TSmtpOutcome::Sent) {
    WriteToLog("Email has been sent.");
    return;
  }
  if (result.Outcome == TSmtpOutcome::AuthenticationFailed)
    WriteToLog(result.ErrorMessage.empty() ? "Unknown error" : result.ErrorKind + "/" + result.ErrorMessage);
  WriteToLog(FailureText(result));
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpFinish, jrFailed, llDetail, "Email has NOT been sent.", true);
}
