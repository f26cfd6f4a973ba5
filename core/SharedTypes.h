// Records and enums that several units exchange: the database layer, the
// worker and the desktop program. Enums keep their stored ordinals.
#pragma once

#include <cstdint>
#include <string>

// Kinds of work in the queue and in the worker, stored as ordinals 0 to 7.
enum TJobType : int32_t {
  jtUndefined,
  jtBackup,
  jtOnDemand,
  jtRestore,
  jtDelete,
  jtRestoreRunning,
  jtZip,
  jtUnZip
};

// TLS is STARTTLS after the greeting, SSL is TLS from the start.
enum TSmtpEncryption : int32_t { smtpNoEncryption, smtpTLS, smtpSSL };

// The job that the worker runs at this moment, as the desktop reads it.
struct TJobStatus {
  bool JobActive = false;
  int32_t JobArchiveID = 0;
  std::string JobVmx;
  std::string JobStartTime;  // the stored ISO 8601 text
  TJobType JobType = jtUndefined;
  int32_t JobProgress = 0;
  bool JobCancelled = false;
};

// The result of the last backup.
struct TLastJob {
  bool JobOK = false;
  std::string JobTime;  // the stored ISO 8601 text
  std::string JobName;
};

struct TEmailSettingsItem {
  std::string senderName;
  std::string senderAddress;
  std::string recipientName;
  std::string recipientAddress;
  std::string smtpServer;
  int32_t smtpServerPort = 0;
  TSmtpEncryption smtpServerEncryption = smtpNoEncryption;
  std::string smtpLoginID;
  std::string smtpPassword;
  bool emailOnSuccess = false;
  std::string emailSuccess;
  bool emailOnFail = false;
  std::string emailFail;
  bool emailOnWarning = false;
  std::string emailWarning;
};

// Client size of the desktop program's window.
struct TFormSizeRecord {
  int32_t Width = 0;
  int32_t Height = 0;
};
