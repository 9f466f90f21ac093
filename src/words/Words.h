#pragma once
// The program's words: every Russian text it shows, and every rendering of its values (a
// device, a job's outcome, a log entry) for the window, a terminal, the daily log file, JSON
// Lines and the CSV report. Fronts and core code ask here instead of writing texts of their
// own, so that a text is written once and outside text is made safe on its way out (Safe.h).
//
// The event log's lines keep the texts and formats the program has always used, byte for byte;
// "(% 6d)" is the milliseconds since a job or a scan began.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DataFolders.h"
#include "DeviceFacts.h"
#include "DeviceId.h"
#include "FirmwareBlock.h"
#include "FirmwareVersion.h"
#include "JobOutcome.h"
#include "LogEntry.h"

namespace updater::words {

// --- Devices -----------------------------------------------------------------------------------

// How a person reads a device's serial: the number when the text holds a 32-bit one ("0042" is
// 42), else the whole text, made visible.
std::string SerialForPeople(const TDeviceId& id);
// The driver kind as the log names it ("FTDI", "QL") and as a machine reads it ("ftdi", "ql").
const char* DriverName(TDriverKind kind);
const char* DriverKey(TDriverKind kind);
// A version as a device or an image reported it, safe to show.
std::string VersionForPeople(const TFirmwareVersion& version);
// "DD-MM-YYYY HH:NN:SS" with the user's time separator, or "неизвестна".
std::string BuildDateText(const TFirmwareVersion& version);

// --- The event log -----------------------------------------------------------------------------

// "Прибор %7d\t" by the serial's number, "Прибор -------\t" for no device (or number 0), and a
// serial that is no number right-aligned in the same seven places.
std::string LogPrefix(const std::optional<TDeviceId>& device);
// The line the window shows: the prefix and the message.
std::string LogLine(const TLogEntry& entry);
// The daily file's record of an entry and the file it goes to, both from one reading of the
// entry's local time (each reading costs the system a look at its time zone file).
struct TLogFileRecord {
  std::string Name;   // "YYYYMMDD.log" for the entry's local date
  std::string Bytes;  // in Windows-1251: "[dd.MM.yyyy hh:mm:ss.zzz]\t" line CR LF
};
TLogFileRecord LogFileRecord(const TLogEntry& entry);

// Lines of the scan.
std::string DriverListError();  // a library's list call failed
std::string FtdiHeldName(size_t index, uint32_t location, std::string_view serial);
std::string FtdiHeld(const std::string& name);
// How FTDI trackers are reached on this machine (at start, once).
std::string FtdiRoute(bool library, bool kernel);
// An FTDI tracker's chip kept its slow latency timer.
std::string LatencyRefused(std::string_view port, std::string_view why);
std::string NoAccess(std::string_view path);  // a tracker's tty the user may not open
// A tracker's tty another process (of any user) holds open: it is left alone.
std::string HeldByAnotherProgram(std::string_view path);
std::string ScanException(std::string_view what);
std::string NoProcessorAnswer();
std::string SendingBootStart();
std::string DriverWriteError();
std::string NoBootStartAnswer();
std::string BootStartDone();
std::string BootStartError();
std::string UnknownReply(std::string_view reply);
std::string ScanFailed(int32_t ms, int32_t code, int32_t last_reply);
std::string ScanStoppedBy(const TDeviceId& id, std::string_view path);
std::string DeviceConnected();
std::string DeviceDisconnected();
std::string FirmwareVersionLine(const TFirmwareVersion& version);
std::string BootVersionLine(const TFirmwareVersion& version);
std::string ProcessorLine(uint32_t processor_id);
std::string ModeLine(TDeviceMode mode);

// Lines of job control.
std::string DeviceObjectNotFound();
std::string AlreadyFlashing();
std::string StartingFlash();
// The result line of a finished job (and its kind).
std::string OutcomeLine(const TJobOutcome& outcome);
int OutcomeKind(const TJobOutcome& outcome);

// Lines of the image load.
std::string ImageLoadFailed();
std::string ImageFileNotFound(std::string_view name);
// The line an image error gives before "Ошибка загрузки прошивки"; empty when it gives none.
std::string ImageErrorLine(TImageError error);
std::string BadBuildDate();
// "Слишком большой размер блока прошивки", also the window's box for such an image.
std::string ImageTooLarge();
// "Загружена прошивка из ...": the file (its name made visible) or the resources.
std::string ImageLoadedFrom(const std::string* file);
std::string ImageVersionLine(const TFirmwareVersion& version);
std::string ImageDateLine(const TFirmwareVersion& version);

// Lines of a write job.
std::string UnknownProcessor(uint32_t processor_id);
std::string SectorRange(int32_t first, int32_t last);
std::string OpenFailedLine();
std::string NoResources(std::string_view what);
std::string Reflashing(int32_t ms, int32_t sector);
std::string EmptySector(int32_t ms, int32_t sector);
std::string Erasing(int32_t ms, int32_t sector);
std::string EraseResult(int32_t ms, int32_t sector, bool ok);
std::string WritingSector(int32_t ms, int32_t sector);
std::string WritingPart(int32_t ms, int32_t part, int32_t parts);
std::string SectorWritten(int32_t ms, int32_t sector);
std::string SectorWriteError(int32_t ms, int32_t sector, uint16_t total_length,
                             uint16_t header_length, uint16_t code, uint16_t reply_sector,
                             uint32_t address);
std::string SectorProtected(int32_t ms, bool write);

// The daily file and the folders.
std::string LogFileNotWritten(std::string_view why);
std::string CannotMakeFolder(std::string_view folder, std::string_view why);
std::string CannotOpenFile(std::string_view file, std::string_view why);
std::string CannotWriteFile(std::string_view file, std::string_view why);
// The daily file is written again; dropped records were lost while it was not.
std::string LogFileWrittenAgain(size_t dropped);
// Why a folder could not be made, in a few words.
std::string FolderErrorText(const TFolderError& error);
std::string SettingsNotSaved(std::string_view folder, std::string_view why);

// --- Flash records ----------------------------------------------------------------------------

// Why records do not reach the server, as the session tells it.
enum class TRecordsTrouble : uint8_t {
  Unreachable,           // no server answered
  BadCredentials,        // the server refused the user or the password
  Refused,               // the server refused the connection for another reason
  NoRights,              // the user may not write the records' tables
  ServerError,           // the server refused a statement
  BadRecord,             // a record the server would refuse
  Outbox,                // the outbox on this computer cannot be used
  BadConnection,         // the connection text cannot be read
  PasswordInConnection,  // the connection text carries a password
};
// The trouble and the reason given with it ("сервер недоступен (…)").
std::string RecordsTroubleText(TRecordsTrouble trouble, std::string_view reason);
// The sender started; connection is the text without a password.
std::string RecordsOn(std::string_view connection);
// Records began to wait (said once until they are all sent).
std::string RecordsWaiting(int64_t waiting, std::string_view trouble);
// The server refused them: one plain line with its reason.
std::string RecordsRefused(int64_t waiting, std::string_view trouble);
std::string RecordsAllSent();
// A finished job's record could not be put into the outbox.
std::string RecordNotStored(std::string_view trouble);
// The connection setting is refused before anything connects.
std::string RecordsSettingRefused(std::string_view trouble);

// --- A device's panel --------------------------------------------------------------------------

// What a panel's status line says of a device.
struct TPanelMessage {
  std::string Text;
  int Kind = kLogNormal;  // 1 red, 2 green, others the window-text colour
};
// outcome is read for Finished only.
TPanelMessage PanelMessage(TDeviceState state, const TJobOutcome* outcome);

// The panel's own captions.
std::string PanelCaption(const TDeviceId& id);  // "Прибор" and the serial, no space
std::string SerialTitle();
std::string FirmwareTitle();
std::string LoaderTitle();
std::string WriteButton();

// --- The window's boxes ------------------------------------------------------------------------

std::string FtdiMissing();
std::string QlMissing();
std::string NoDriver();
std::string IntegrityFailure();
std::string CrashReportHead();
std::string CrashSaveButton();
std::string CrashCopyButton();
std::string CrashMailButton();
std::string CrashCloseButton();
std::string SaveFailed();

}  // namespace updater::words
