/*
 * Holds the program's wording for people, mostly in Russian, for devices, the event log, image
 * loading, flashing steps, flash records, a device's panel and the window's boxes. Most outside
 * text, such as serials, paths, versions and reasons from the system, passes through Visible
 * before it joins a message, and serials pass through SerialForPeople. Log entries become file
 * records here: LocalStamp gives their local time from a per-thread cache of the last second,
 * LogFileRecord names the day's file and puts the time first, and the whole text is converted to
 * CP1251 bytes. PanelMessage decides how a finished job is worded, and OutcomeLine checks the same
 * cases in the same order.
 */
#include "Words.h"

#include <QDateTime>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <optional>

#include "BootFrame.h"
#include "Safe.h"
#include "TextFormat.h"

namespace updater::words {

namespace {

// One field of a date or time, zero-padded, and the text that follows it.
struct TPaddedField {
  int Value;
  int Width;
  // Appended right after the digits, so a separator such as "." or "]\t" travels with the field it
  // follows.
  const char* After;
};

// Writes the fields in list order, each padded with '0' to its width by AppendNumber; e.g. {{5, 2,
// "."}, {9, 2, ""}} gives "05.09".
void AppendZeroPadded(std::string& out, std::initializer_list<TPaddedField> fields) {
  for (const TPaddedField& field : fields) {
    AppendNumber(out, field.Value, field.Width, '0');
    out += field.After;
  }
}

// A local time with its milliseconds held apart, so the cached second can be reused and only Msec
// changes from entry to entry.
struct TLocalStamp {
  QDate Date;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Msec = 0;
};

// The entry's local date and time. The zone's rules (and the look at the zone file that comes
// with them) are applied once for each second of the entries, not for every entry: a tray's jobs
// log thousands of lines a second. A change of the machine's zone shows from the next second.
TLocalStamp LocalStamp(const TLogEntry& entry) {
  // The entry's time as milliseconds from the epoch of its clock.
  const qint64 ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(entry.Time.time_since_epoch()).count();
  // Rounds toward minus infinity rather than toward zero, so a time before the epoch still gets
  // Msec in 0..999: ms = -1 gives second -1 and Msec 999, where plain division would give second 0
  // and Msec -1.
  const qint64 second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  // Kept per thread, so logging threads neither share nor lock the cache. An empty optional equals
  // no second, so the first entry on each thread always fills it.
  thread_local std::optional<qint64> cached_second;
  thread_local TLocalStamp cached;
  if (cached_second != second) {
    // Built from the whole second, so the cached fields carry no milliseconds and fit every entry
    // of that second.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000);
    const QTime time = local.time();
    cached = {local.date(), time.hour(), time.minute(), time.second(), 0};
    cached_second = second;
  }
  TLocalStamp stamp = cached;
  // e.g. ms = 1500 gives second 1 and Msec 500.
  stamp.Msec = static_cast<int>(ms - second * 1000);
  return stamp;
}

}  // namespace

// --- Devices -----------------------------------------------------------------------------------

std::string SerialForPeople(const TDeviceId& id) {
  // A serial that SerialNumber reads as a number is printed from that number; any other serial is
  // shown through Visible.
  if (const std::optional<int32_t> number = SerialNumber(id.Serial)) {
    return std::to_string(*number);
  }
  return Visible(id.Serial);
}

const char* DriverName(TDriverKind kind) {
  // Every kind other than Ftdi reads as QL; DriverKey below follows the same rule in lower case
  // for output read by programs.
  return kind == TDriverKind::Ftdi ? "FTDI" : "QL";
}

const char* DriverKey(TDriverKind kind) {
  return kind == TDriverKind::Ftdi ? "ftdi" : "ql";
}

std::string VersionForPeople(const TFirmwareVersion& version) {
  return Visible(version.VersionText());
}

std::string BuildDateText(const TFirmwareVersion& version) {
  // BuildDateOf gives no parts for a build date it cannot decode, and that reads "неизвестна".
  const std::optional<TBuildDateParts> parts = BuildDateOf(version.BuildDate);
  if (!parts) {
    return "неизвестна";
  }
  const std::string separator = TimeSeparator();
  // Day first, as DD-MM-YYYY, with the time's fields joined by whatever TimeSeparator returns.
  return Format("%02d-%02d-%04d %02d%s%02d%s%02d", parts->Day, parts->Month, parts->Year,
                parts->Hour, separator.c_str(), parts->Minute, separator.c_str(), parts->Second);
}

// --- The event log -----------------------------------------------------------------------------

std::string LogPrefix(const std::optional<TDeviceId>& device) {
  // No device and a serial read as 0 share the dashed prefix, so both line up the same in the log.
  if (!device) {
    return "Прибор -------\t";
  }
  const std::optional<int32_t> number = SerialNumber(device->Serial);
  if (number) {
    if (*number == 0) {
      return "Прибор -------\t";
    }
    std::string prefix = "Прибор ";
    // The number is right-aligned in seven columns with spaces, e.g. 1234 gives "Прибор
    // 1234\t".
    AppendNumber(prefix, *number, 7, ' ');
    prefix += '\t';
    return prefix;
  }
  // A serial that is not a number is made visible and right-aligned to seven by printf, which
  // counts bytes, not characters.
  return Format("Прибор %7s\t", Visible(device->Serial).c_str());
}

std::string LogLine(const TLogEntry& entry) {
  // entry.Text joins unchanged; only the device prefix is built here.
  return LogPrefix(entry.Device) + entry.Text;
}

TLogFileRecord LogFileRecord(const TLogEntry& entry) {
  // Printed from the fields rather than through a format text, which would be parsed again for
  // every record.
  const TLocalStamp local = LocalStamp(entry);
  TLogFileRecord record;
  // Year, month and day with no separators, so a day's entries share one file and the names sort
  // by date.
  AppendZeroPadded(
      record.Name,
      {{local.Date.year(), 4, ""}, {local.Date.month(), 2, ""}, {local.Date.day(), 2, ""}});
  record.Name += ".log";
  std::string text = "[";
  // The bracketed stamp reads day.month.year hour:minute:second.milliseconds, and a TAB follows it
  // before the device prefix.
  AppendZeroPadded(text, {{local.Date.day(), 2, "."},
                          {local.Date.month(), 2, "."},
                          {local.Date.year(), 4, " "},
                          {local.Hour, 2, ":"},
                          {local.Minute, 2, ":"},
                          {local.Second, 2, "."},
                          {local.Msec, 3, "]\t"}});
  text += LogLine(entry);
  text += "\r\n";
  // The whole record, stamp and CR LF included, is built in UTF-8 and converted to CP1251 bytes
  // only here, at the end.
  record.Bytes = Utf8ToCp1251(text);
  return record;
}

std::string DriverListError() {
  return "Ошибка в драйвере";
}

std::string FtdiHeldName(size_t index, uint32_t location, std::string_view serial) {
  // The position is shown counting from one: index 0 reads "номер 1 в списке".
  std::string name = Format("номер %zu в списке", index + 1);
  // A location of 0 and an empty serial are left out rather than printed.
  if (location != 0) {
    name += Format(", расположение 0x%X", location);
  }
  if (!serial.empty()) {
    name += ", серийный номер " + Visible(serial);
  }
  return name;
}

std::string FtdiHeld(const std::string& name) {
  return "Устройство FTDI (" + name +
         ") занято драйвером ядра и не найдено среди приборов, пропущено. Приборы FTDI "
         "программа находит через порт этого драйвера; если это прибор, проверьте, что его "
         "порт есть в /dev/serial/by-id";
}

std::string FtdiRoute(bool library, bool kernel) {
  if (library && kernel) {
    return "Приборы FTDI доступны через драйвер ядра ftdi_sio и через библиотеку FTDI";
  }
  if (kernel) {
    return "Приборы FTDI доступны через драйвер ядра ftdi_sio";
  }
  return "Приборы FTDI доступны через библиотеку FTDI";
}

std::string LatencyRefused(std::string_view port, std::string_view why) {
  return "Не удалось уменьшить задержку порта " + Visible(port) +
         " до 1 мс: ответы прибора будут приходить медленнее (" + Visible(why) + ")";
}

std::string NoAccess(std::string_view path) {
  // An empty path is named generically, as the device's port ("порт прибора");
  // HeldByAnotherProgram below does the same.
  const std::string port = path.empty() ? std::string("прибора") : Visible(path);
  return "Нет прав на открытие порта " + port +
         ". Установите правила udev из пакета программы или добавьте пользователя в группу "
         "dialout (sudo usermod -aG dialout $USER) и войдите в систему заново";
}

std::string HeldByAnotherProgram(std::string_view path) {
  const std::string port = path.empty() ? std::string("прибора") : Visible(path);
  return "Порт " + port + " занят другой программой; прибор оставлен без изменений";
}

std::string ScanException(std::string_view what) {
  return "Исключение \"" + Visible(what) + "\" при поиске устройств";
}

std::string NoProcessorAnswer() {
  return "нет ответа на запрос идентификатора";
}

std::string SendingBootStart() {
  return "Отправляем команду запуска загрузчика";
}

std::string DriverWriteError() {
  return "Ошибка драйвера.";
}

std::string NoBootStartAnswer() {
  return "Прибор не ответил на команду запуска загрузчика.";
}

std::string BootStartDone() {
  return "Команда запуска загрузчика обработана. Переподключите устройство.";
}

std::string BootStartError() {
  return "Ошибка запуска загрузчика";
}

std::string UnknownReply(std::string_view reply) {
  return "Неизвестный ответ прибора: " + Visible(reply);
}

std::string ScanFailed(int32_t ms, int32_t code, int32_t last_reply) {
  // "% 6d" puts a space where a sign would go and pads to six, e.g. 42 ms gives "(    42)", so the
  // times of these lines line up.
  return Format("(% 6d)Ошибка %d поиске новых устройств. Последний код ответа прибора %d", ms, code,
                last_reply);
}

std::string ScanStoppedBy(const TDeviceId& id, std::string_view path) {
  // Uses the upper-case DriverName; the port clause is added only when a path is known.
  std::string text =
      "Поиск остановил прибор " + SerialForPeople(id) + ": драйвер " + DriverName(id.Kind);
  if (!path.empty()) {
    text += ", порт " + Visible(path);
  }
  return text;
}

std::string DeviceConnected() {
  return "Прибор подключен";
}

std::string DeviceDisconnected() {
  return "Прибор отключен";
}

std::string FirmwareVersionLine(const TFirmwareVersion& version) {
  return "Версия прошивки " + VersionForPeople(version);
}

std::string BootVersionLine(const TFirmwareVersion& version) {
  return "Версия загрузчика " + VersionForPeople(version);
}

std::string ProcessorLine(uint32_t processor_id) {
  return Format("Идентификатор процессора 0x%08X", processor_id);
}

std::string ModeLine(TDeviceMode mode) {
  return std::string("Режим работы - ") +
         (mode == TDeviceMode::BootLoader ? "Загрузчик" : "Прошивка");
}

std::string DeviceObjectNotFound() {
  return "Объект прибора не найден";
}

std::string AlreadyFlashing() {
  return "Прибор уже прошивается";
}

std::string StartingFlash() {
  return "Начинаем прошивку прибора";
}

std::string OutcomeLine(const TJobOutcome& outcome) {
  if (outcome.Succeeded()) {
    // The checks run in PanelMessage's order: success, then a locked reply, then incompatibility,
    // then the code with the device's last reply.
    return Format("(% 6d)Прошивка завершена успешно", outcome.Elapsed);
  }
  // A locked device is reported as locked whatever code the job ended with.
  if (outcome.LastReply == kBootReplyLocked) {
    return "Установлена блокировка изменения настроек";
  }
  if (outcome.ResultCode == kWriteIncompatible) {
    return "Прибор не совместим с данной версией прошивки";
  }
  return Format("(% 6d)Ошибка %d при прошивке. Последний код ответа прибора %d", outcome.Elapsed,
                outcome.ResultCode, outcome.LastReply);
}

int OutcomeKind(const TJobOutcome& outcome) {
  // Every failure is logged as an error and every success as a normal line.
  return outcome.Succeeded() ? kLogNormal : kLogError;
}

std::string ImageLoadFailed() {
  return "Ошибка загрузки прошивки";
}

std::string ImageFileNotFound(std::string_view name) {
  return "Загрузка прошивки: Файл " + Visible(name) + " не найден";
}

std::string ImageErrorLine(TImageError error) {
  // Only the size, checksum, header and too-large errors have a line here; every other case falls
  // through to an empty string.
  switch (error) {
    case TImageError::WrongSize:
      return "Не верный размер файла прошивки";
    case TImageError::BadChecksum:
      return "Ошибка контрольной суммы файла прошивки";
    case TImageError::BadHeader:
      return "Не верный заголовок файла прошивки";
    case TImageError::TooLarge:
      return ImageTooLarge();
    case TImageError::None:
    case TImageError::NotFound:  // its line names the file: ImageFileNotFound
    case TImageError::Unreadable:
    case TImageError::NoResource:
    case TImageError::BadVersion:
      break;
  }
  return {};
}

std::string BadBuildDate() {
  return "Ошибка декодирования времени компиляции прошивки";
}

std::string ImageTooLarge() {
  return "Слишком большой размер блока прошивки";
}

std::string ImageLoadedFrom(const std::string* file) {
  // A null file means the image came from the program's resources; a given name is quoted and made
  // visible.
  if (file == nullptr) {
    return "Загружена прошивка из ресурсов";
  }
  return "Загружена прошивка из файла \"" + Visible(*file) + "\"";
}

std::string ImageVersionLine(const TFirmwareVersion& version) {
  return "Версия прошивки \"" + VersionForPeople(version) + "\"";
}

std::string ImageDateLine(const TFirmwareVersion& version) {
  return "Дата компиляции \"" + BuildDateText(version) + "\"";
}

std::string UnknownProcessor(uint32_t processor_id) {
  // Unlike ProcessorLine, this prints the identifier without a "0x" prefix.
  return Format("Неизвестный идентификатор %08X", processor_id);
}

std::string SectorRange(int32_t first, int32_t last) {
  return Format("Прошивается сектора с %d по %d", first, last);
}

std::string OpenFailedLine() {
  return "Не удалось открыть устройство";
}

std::string NoResources(std::string_view what) {
  return "не хватает ресурсов системы: " + Visible(what);
}

std::string Reflashing(int32_t ms, int32_t sector) {
  return Format("(% 6d) Перепрошивка сектора %d:", ms, sector);
}

std::string EmptySector(int32_t ms, int32_t sector) {
  return Format("(% 6d) Сектор %d пустой. Пропускаем.", ms, sector);
}

std::string Erasing(int32_t ms, int32_t sector) {
  return Format("(% 6d) Стираем сектор %d...", ms, sector);
}

std::string EraseResult(int32_t ms, int32_t sector, bool ok) {
  return Format("(% 6d) Стирание сектора %d: %s", ms, sector, ok ? "OK" : "Ошибка!");
}

std::string WritingSector(int32_t ms, int32_t sector) {
  return Format("(% 6d) Запись сектора %d:", ms, sector);
}

std::string WritingPart(int32_t ms, int32_t part, int32_t parts) {
  // "(% 6d)\tЧасть %d из %d", printed without a format: this line comes with every request.
  std::string text = "(";
  // sign_space stands for printf's space flag in "% 6d", so this line's time lines up with the
  // other step lines.
  AppendNumber(text, ms, 6, ' ', /*sign_space=*/true);
  text += ")\tЧасть ";
  AppendNumber(text, part, 0, ' ');
  text += " из ";
  AppendNumber(text, parts, 0, ' ');
  return text;
}

std::string SectorWritten(int32_t ms, int32_t sector) {
  return Format("(% 6d) Сектор %d записан", ms, sector);
}

std::string SectorWriteError(int32_t ms, int32_t sector, uint16_t total_length,
                             uint16_t header_length, uint16_t code, uint16_t reply_sector,
                             uint32_t address) {
  // The reply's fields follow the sector number in parameter order; the uint16_t values are
  // promoted to int for %d.
  return Format("(% 6d) Ошибка при записи сектора %d (%d, %d, %d, %d, %d)", ms, sector,
                total_length, header_length, code, reply_sector, static_cast<int>(address));
}

std::string SectorProtected(int32_t ms, bool write) {
  // write picks between write protection and erase protection; only the time is printed, not the
  // sector.
  return write ? Format("(% 6d) Сектор защищен от записи", ms)
               : Format("(% 6d) Сектор защищен от стирания", ms);
}

std::string LogFileNotWritten(std::string_view why) {
  return "Лог не записывается в файл: " + std::string(why);
}

std::string CannotMakeFolder(std::string_view folder, std::string_view why) {
  return "не удалось создать папку " + Visible(folder) + " (" + Visible(why) + ")";
}

std::string CannotOpenFile(std::string_view file, std::string_view why) {
  return "не удалось открыть файл " + Visible(file) + " (" + Visible(why) + ")";
}

std::string CannotWriteFile(std::string_view file, std::string_view why) {
  return "не удалось записать в файл " + Visible(file) + " (" + Visible(why) + ")";
}

std::string LogFileWrittenAgain(size_t dropped) {
  // With nothing dropped, the message leaves out the count.
  if (dropped == 0) {
    return "Лог снова записывается в файл";
  }
  return Format("Лог снова записывается в файл; %zu строк не записано", dropped);
}

std::string FolderErrorText(const TFolderError& error) {
  // NotMade, and any kind not listed, fall through to the generic "папка не создана".
  switch (error.Kind) {
    case TFolderError::TKind::NoHome:
      return "нет домашней папки пользователя";
    case TFolderError::TKind::NameIsFile:
      return "имя " + Visible(error.Detail) + " занято файлом";
    case TFolderError::TKind::System:
      return Visible(error.Detail);
    case TFolderError::TKind::NotMade:
      break;
  }
  return "папка не создана";
}

std::string SettingsNotSaved(std::string_view folder, std::string_view why) {
  return "Настройки не будут сохранены: не удалось создать папку " + Visible(folder) + " (" +
         Visible(why) + ")";
}

// --- Flash records ----------------------------------------------------------------------------

namespace {

// "1 запись ждёт", "3 записи ждут", "5 записей ждут".
std::string RecordsWait(int64_t count) {
  // Russian plural rule: a count ending in 11 to 14 always takes "записей"; otherwise the last
  // digit picks "запись" for 1, "записи" for 2 to 4 and "записей" for the rest.
  const int64_t tens = count % 100;
  const int64_t ones = count % 10;
  const char* noun = "записей";
  if (tens < 11 || tens > 14) {
    noun = ones == 1 ? "запись" : ones >= 2 && ones <= 4 ? "записи" : "записей";
  }
  // The verb is singular only when the last digit is 1 and the last two digits are not 11: 1 and
  // 21 give "ждёт", while 11 and 3 give "ждут"; e.g. 112 reads "112 записей ждут отправки".
  return Format("%lld %s %s отправки", static_cast<long long>(count), noun,
                count % 10 == 1 && tens != 11 ? "ждёт" : "ждут");
}

}  // namespace

std::string RecordsTroubleText(TRecordsTrouble trouble, std::string_view reason) {
  // Stays empty for a value outside the listed troubles; the result is then only the reason in
  // parentheses, or nothing at all.
  const char* text = "";
  switch (trouble) {
    case TRecordsTrouble::Unreachable:
      text = "сервер недоступен";
      break;
    case TRecordsTrouble::BadCredentials:
      text = "сервер не принял имя пользователя или пароль";
      break;
    case TRecordsTrouble::Refused:
      text = "сервер отказал в подключении";
      break;
    case TRecordsTrouble::NoRights:
      text = "нет прав на таблицы записей";
      break;
    case TRecordsTrouble::ServerError:
      text = "сервер отклонил запрос";
      break;
    case TRecordsTrouble::BadRecord:
      text = "запись не может быть сохранена";
      break;
    case TRecordsTrouble::Outbox:
      text = "хранилище записей на этом компьютере недоступно";
      break;
    case TRecordsTrouble::BadConnection:
      text = "строка подключения не читается";
      break;
    case TRecordsTrouble::PasswordInConnection:
      text =
          "в строке подключения есть пароль; он хранится в ~/.pgpass, файле служб или "
          "окружении";
      break;
  }
  // The reason comes from outside and is made visible; it is added in parentheses only when it is
  // not empty.
  return reason.empty() ? std::string(text) : std::string(text) + " (" + Visible(reason) + ")";
}

std::string RecordsOn(std::string_view connection) {
  return "Записи о прошивке отправляются на сервер: " + Visible(connection);
}

std::string RecordsWaiting(int64_t waiting, std::string_view trouble) {
  // trouble is appended as given, without Visible, and RecordsWait makes the count's noun and verb
  // agree.
  return "Записи о прошивке не отправлены на сервер: " + RecordsWait(waiting) + " (" +
         std::string(trouble) + ")";
}

std::string RecordsRefused(int64_t waiting, std::string_view trouble) {
  return "Сервер не принимает записи о прошивке: " + std::string(trouble) + "; " +
         RecordsWait(waiting);
}

std::string RecordsAllSent() {
  return "Все записи о прошивке отправлены на сервер";
}

std::string RecordNotStored(std::string_view trouble) {
  return "Запись о прошивке не сохранена: " + std::string(trouble);
}

std::string RecordsSettingRefused(std::string_view trouble) {
  return "Записи о прошивке не отправляются: " + std::string(trouble);
}

// --- A device's panel --------------------------------------------------------------------------

TPanelMessage PanelMessage(TDeviceState state, const TJobOutcome* outcome) {
  // Connected, AskReplug and Flashing return at once and ignore outcome; only Finished reads it.
  switch (state) {
    case TDeviceState::Connected:
      return {DeviceConnected(), kLogNormal};
    case TDeviceState::AskReplug:
      return {"Отключите прибор и подключите заново.", kLogSuccess};
    case TDeviceState::Flashing:
      return {"Обновление прошивки прибора...", kLogSuccess};
    case TDeviceState::Finished:
      break;
  }
  // A Finished state with no outcome is shown as a success.
  if (outcome == nullptr || outcome->Succeeded()) {
    return {"Обновление прошивки завершено успешно", kLogSuccess};
  }
  // A locked boot reply wins over the result code, as it does in OutcomeLine.
  if (outcome->LastReply == kBootReplyLocked) {
    return {"Прибор заблокирован", kLogError};
  }
  if (outcome->ResultCode == kWriteIncompatible) {
    return {"Прошивка и прибор не совместимы", kLogError};
  }
  // Without a reason, the no-resources code falls back to the generic "Ошибка N" text below.
  if (outcome->ResultCode == kWriteNoResources && !outcome->Reason.empty()) {
    // The machine's fault, not the tracker's: said plainly wherever the result is read.
    return {Format("Ошибка %d: ", outcome->ResultCode) + NoResources(outcome->Reason), kLogError};
  }
  // e.g. code 7 gives "Ошибка 7 при обновлении прошивки".
  return {Format("Ошибка %d при обновлении прошивки", outcome->ResultCode), kLogError};
}

std::string PanelCaption(const TDeviceId& id) {
  return "Прибор" + SerialForPeople(id);
}

std::string SerialTitle() {
  return "Серийный номер:";
}

std::string FirmwareTitle() {
  return "Версия прошивки:";
}

std::string LoaderTitle() {
  return "Версия загрузчика:";
}

std::string WriteButton() {
  return "Прошить";
}

// --- The window's boxes ------------------------------------------------------------------------

std::string FtdiMissing() {
  return "Драйвер устройств FTDI не установлен.";
}

std::string QlMissing() {
  return "Драйвер устройств QL не установлен.";
}

std::string NoDriver() {
  return "Перед первым запуском программы подключите устройство к USB и установите драйвер.";
}

std::string IntegrityFailure() {
  return "Исполняемый файл программы повреждён или изменён. Программа не может быть запущена; "
         "установите её заново.";
}

std::string CrashReportHead() {
  return "В прошлый раз программа завершилась аварийно. Отчёт об ошибке:";
}

std::string CrashSaveButton() {
  return "Сохранить...";
}

std::string CrashCopyButton() {
  return "Копировать";
}

std::string CrashMailButton() {
  return "Отправить по почте";
}

std::string CrashCloseButton() {
  return "Закрыть";
}

std::string SaveFailed() {
  return "Не удалось сохранить файл:";
}

}  // namespace updater::words
