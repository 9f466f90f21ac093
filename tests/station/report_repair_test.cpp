// The report's repair, in this process: a file torn at any byte of its last row, inside or
// outside a quoted field, is cut back to its complete rows, stays RFC 4180, and takes the next
// row as a row. A file whose tail is no torn row is left alone.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Safe.h"
#include "StationReport.h"
#include "StationWords.h"
#include "strict_csv.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

std::string Row(const std::vector<std::string>& fields) {
  std::string row;
  for (size_t i = 0; i < fields.size(); ++i) {
    row += (i == 0 ? "" : ",") + words::CsvField(fields[i]);
  }
  return row + "\r\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ReportRepair : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "report-repair-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Writes text as the file's whole content, then appends next through the report.
  TStationReport::TResult AppendTo(const std::string& text, const std::string& next,
                                   std::string& path) {
    path = dir_ + "/report.csv";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    TStationReport report(path, {});
    std::string reason;
    return report.Append(next, reason);
  }
  std::string dir_;
};

// Fields with quotes, commas and line feeds (other writers' rows may hold them), so the tear
// falls inside and outside quoted fields, between CR and LF, and right after a doubled quote.
TEST_F(ReportRepair, EveryTearLeavesExactlyTheCompleteRowsAndTheNextRow) {
  const std::string complete = Row({"time", "host", "serial"}) +
                               Row({"a", "say \"hi\", twice", "line\r\nfeed"}) +
                               Row({"", "\"", "3000000001"});
  const std::string torn = Row({"x,y", "q\"\"q", "two\nlines", "end"});
  const std::string next = Row({"next", "row \"ok\"", "1234"});
  const auto expected = test::ParseStrictCsv(complete + next);
  ASSERT_TRUE(expected.has_value());
  for (size_t cut = 0; cut < torn.size(); ++cut) {
    SCOPED_TRACE("torn after byte " + std::to_string(cut) + " of its row");
    std::string path;
    ASSERT_EQ(AppendTo(complete + torn.substr(0, cut), next, path),
              TStationReport::TResult::Written);
    const std::string text = ReadFile(path);
    EXPECT_EQ(text, complete + next);
    const auto rows = test::ParseStrictCsv(text);
    ASSERT_TRUE(rows.has_value()) << text;
    EXPECT_EQ(*rows, *expected);
  }
}

// No complete row at all (the header itself torn): the header comes again, then the row.
TEST_F(ReportRepair, ATornHeaderIsWrittenAgain) {
  const std::string header = words::CsvHeader();
  const std::string next = Row({"row"});
  for (const size_t cut : {size_t{1}, header.size() / 2, header.size() - 1}) {
    std::string path;
    ASSERT_EQ(AppendTo(header.substr(0, cut), next, path), TStationReport::TResult::Written);
    EXPECT_EQ(ReadFile(path), header + next) << cut;
  }
}

// A quote opened early in a large file that is not a report: nothing of it is cut.
TEST_F(ReportRepair, AFileThatIsNoReportIsLeftAlone) {
  const std::string text = "a,\"b\r\n" + std::string(100000, 'x') + "\r\n";
  std::string path;
  EXPECT_EQ(AppendTo(text, Row({"row"}), path), TStationReport::TResult::Failed);
  EXPECT_EQ(ReadFile(path), text);
}

}  // namespace
}  // namespace updater
