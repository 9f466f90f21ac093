// Text a tracker or a file supplies, however hostile, reaches every output as one line of
// printable text: the terminal's plain lines, the event log's line and its daily file's record,
// and the CSV report, where a field that would start a formula is neutralised and numbers stay
// numbers.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Safe.h"
#include "StationWords.h"
#include "TextFormat.h"
#include "Words.h"
#include "strict_csv.h"

namespace updater::words {
namespace {

using namespace std::string_literals;

struct THostile {
  const char* name;
  std::string text;
};

const THostile kHostile[] = {
    {"TerminalTitle", "\x1b]0;pwned\x07"},
    {"Clipboard", "\x1b]52;c;ZWNobyBoaQ==\x07"},
    {"ClearScreen", "\x1b[2J\x1b[H"},
    {"C1Introducer",
     "\xc2\x9b"
     "2J"},
    {"Delete", "ab\x7f"},
    {"ForgedLine", "1.16\nFAKE 3103 OK"},
    {"CarriageReturn", "1.16\rFAKE"},
    {"Nul", "a\0b"s},
    {"InvalidUtf8", "\xff\xfe\xc0\xaf"},
    {"Overrides",
     "\xe2\x80\xae"
     "evil\xe2\x80\xa8"},
    {"Formula", "=HYPERLINK(\"http://x\",\"a,b\")"},
};

// One line of printable UTF-8: no C0 byte, no DEL, no C1 or line-breaking code point, and
// nothing that is not UTF-8.
testing::AssertionResult OneCleanLine(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      return testing::AssertionFailure() << "raw byte " << int{byte} << " at " << i;
    }
  }
  const QString decoded = QString::fromUtf8(text);
  if (decoded.toUtf8().toStdString() != text) {
    return testing::AssertionFailure() << "not UTF-8";
  }
  for (const QChar c : decoded) {
    const ushort code = c.unicode();
    if ((code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029 ||
        (code >= 0x202a && code <= 0x202e)) {
      return testing::AssertionFailure() << "code point " << code;
    }
  }
  return testing::AssertionSuccess();
}

class HostileText : public testing::TestWithParam<THostile> {
 protected:
  // The hostile text as a version's family and as a serial, around text that must survive.
  TFirmwareVersion Version() const {
    TFirmwareVersion version;
    version.Family = "RO" + GetParam().text + "ZI";
    version.Number = 116;
    return version;
  }
  TDeviceId Device() const { return {TDriverKind::Ql, "77" + GetParam().text}; }
};

TEST_P(HostileText, ReachesEveryOutputAsOneVisibleLine) {
  const TDeviceId id = Device();
  TDeviceFacts facts;
  facts.Mode = TDeviceMode::BootLoader;
  facts.Firmware = Version();
  facts.BootLoader = Version();
  TJobOutcome outcome;
  outcome.Device = id;
  outcome.Image.Loaded = true;
  outcome.Image.Version = Version();
  outcome.Image.Sha256 = GetParam().text;

  const std::string visible = Visible(GetParam().text);
  EXPECT_TRUE(OneCleanLine(visible)) << visible;
  EXPECT_FALSE(visible.empty());
  const TLogEntry entry = MakeLogEntry(kLogNormal, id, FirmwareVersionLine(Version()));
  for (const std::string& line : {DoneLine(id, outcome, false), DoneShortLine(id, outcome),
                                  NoAccess(id.Serial), HeldByAnotherProgram(id.Serial)}) {
    EXPECT_TRUE(OneCleanLine(line)) << line;
  }
  for (const std::string& line : {FoundLine(id, facts), ListLine(id, facts)}) {
    EXPECT_TRUE(OneCleanLine(line)) << line;
    EXPECT_NE(line.find("ZI-1.16"), std::string::npos) << "the text around it survives";
  }
  // The log's line has one TAB of its own, after the device; its daily file's record one more,
  // after the time, and the CR LF that ends it. Windows-1251 there: bytes only.
  const std::string line = LogLine(entry);
  ASSERT_EQ(std::count(line.begin(), line.end(), '\t'), 1) << line;
  EXPECT_TRUE(OneCleanLine(line.substr(line.find('\t') + 1))) << line;
  EXPECT_TRUE(OneCleanLine(line.substr(0, line.find('\t')))) << line;
  std::string record = LogFileRecord(entry).Bytes;
  ASSERT_GE(record.size(), 2u);
  EXPECT_EQ(record.substr(record.size() - 2), "\r\n");
  record.resize(record.size() - 2);
  EXPECT_EQ(std::count(record.begin(), record.end(), '\t'), 2) << record;
  EXPECT_EQ(std::count_if(record.begin(), record.end(),
                          [](char c) {
                            const auto byte = static_cast<unsigned char>(c);
                            return (byte < 0x20 && byte != '\t') || byte == 0x7f;
                          }),
            0)
      << record;

  // The report: one strict RFC 4180 row; every field from outside visible and no formula.
  TReportRow row;
  row.Time = "2026-01-01T00:00:00.000+00:00";
  row.Host = GetParam().text;
  row.Device = id;
  row.Facts = facts;
  row.FirmwareBefore = Version();
  row.Outcome = outcome;
  const std::string csv = CsvRow(row);
  const auto rows = test::ParseStrictCsv(csv);
  ASSERT_TRUE(rows.has_value()) << csv;
  ASSERT_EQ(rows->size(), 1u) << csv;
  const std::vector<std::string>& fields = rows->front();
  ASSERT_EQ(fields.size(), test::ParseStrictCsv(CsvHeader())->front().size());
  for (const std::string& field : fields) {
    EXPECT_TRUE(OneCleanLine(field)) << field;
    ASSERT_FALSE(field.empty());
    EXPECT_EQ(std::string("=+-@").find(field.front()), std::string::npos) << field;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, HostileText, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<THostile>& param) {
                           return std::string(param.param.name);
                         });

// Text fields that would start a formula get a leading "'"; anything else is left alone, and
// the report's numbers (a serial that is digits, codes, counts) stay plain numbers.
TEST(CsvText, NeutralisesFormulaStartersOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"=1+2", "'=1+2"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\\x09=1"},
      {"\r=1", "'\\x0D=1"},
      {"=A1,B1", "\"'=A1,B1\""},
      {"ROZI-1.16", "ROZI-1.16"},
      {"1234", "1234"},
      {"0001234", "0001234"},
      {"3000000001", "3000000001"},
      {"a=b", "a=b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CsvText(c.in), c.out) << c.in;
  }

  TReportRow row;
  row.Device = {TDriverKind::Ftdi, "0001234"};
  row.Outcome.ResultCode = 12;
  row.Outcome.Elapsed = 4500;
  row.Outcome.Steps.Retries = 3;
  row.Outcome.Steps.SectorsErased = 7;
  row.Outcome.Steps.SectorsWritten = 6;
  const auto rows = test::ParseStrictCsv(CsvRow(row));
  ASSERT_TRUE(rows.has_value()) << CsvRow(row);
  const std::vector<std::string>& fields = rows->front();
  ASSERT_EQ(fields.size(), 15u) << CsvRow(row);
  EXPECT_EQ(fields[2], "0001234") << "the serial as listed";
  EXPECT_EQ(fields[3], "ftdi");
  const std::vector<std::string> numbers(fields.begin() + 11, fields.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"4500", "3", "7", "6"}));
  EXPECT_EQ(fields[9], "12");
}

}  // namespace
}  // namespace updater::words

namespace updater::words {
namespace {

// The daily file's record, stamp and name, byte for byte, for a moment of local time whose every
// field needs its padding; and the device's column for numbers of every width.
TEST(LogRecord, StampNameAndDeviceColumnAreExact) {
  const QDateTime moment(QDate(2026, 3, 7), QTime(9, 5, 4, 32));
  TLogEntry entry;
  entry.Time =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(moment.toMSecsSinceEpoch()));
  entry.Device = TDeviceId{TDriverKind::Ql, "7"};
  entry.Text = "Сектор 4 записан";
  const TLogFileRecord record = LogFileRecord(entry);
  EXPECT_EQ(record.Name, "20260307.log");
  EXPECT_EQ(record.Bytes,
            Utf8ToCp1251("[07.03.2026 09:05:04.032]\tПрибор       7\tСектор 4 записан\r\n"));

  const std::pair<const char*, const char*> columns[] = {
      {"7", "Прибор       7\t"},         {"0042", "Прибор      42\t"},
      {"1234567", "Прибор 1234567\t"},   {"3000000001", "Прибор 3000000001\t"},
      {"12345678", "Прибор 12345678\t"}, {"-5", "Прибор      -5\t"},
      {"0", "Прибор -------\t"},         {"AB12", "Прибор    AB12\t"},
  };
  for (const auto& [serial, column] : columns) {
    EXPECT_EQ(LogPrefix(TDeviceId{TDriverKind::Ftdi, serial}), column) << serial;
  }
  EXPECT_EQ(LogPrefix(std::nullopt), "Прибор -------\t");
}

// Records in a row, as a tray's jobs log them: the stamp of each is its own, whether it shares
// its second with the record before, follows it across a second or midnight, or lies before it.
TEST(LogRecord, RecordsInARowEachCarryTheirOwnMoment) {
  const struct {
    QDateTime moment;
    const char* name;
    const char* stamp;
  } cases[] = {
      {QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58, 999)), "20261231.log",
       "[31.12.2026 23:59:58.999]"},
      {QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 0)), "20261231.log",
       "[31.12.2026 23:59:59.000]"},
      {QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 998)), "20261231.log",
       "[31.12.2026 23:59:59.998]"},
      {QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0, 1)), "20270101.log",
       "[01.01.2027 00:00:00.001]"},
      {QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0, 7)), "20270101.log",
       "[01.01.2027 00:00:00.007]"},
      {QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 500)), "20261231.log",
       "[31.12.2026 23:59:59.500]"},
      {QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 250)), "19691231.log",
       "[31.12.1969 23:59:59.250]"},
  };
  for (const auto& c : cases) {
    TLogEntry entry;
    entry.Time = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(c.moment.toMSecsSinceEpoch()));
    entry.Text = "x";
    const TLogFileRecord record = LogFileRecord(entry);
    EXPECT_EQ(record.Name, c.name) << c.stamp;
    EXPECT_EQ(record.Bytes, Utf8ToCp1251(std::string(c.stamp) + "\tПрибор -------\tx\r\n"))
        << c.stamp;
  }
}

}  // namespace
}  // namespace updater::words
