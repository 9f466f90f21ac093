// Arbitrary bytes as text from outside (a tracker's version, a file's name) on their way to a
// terminal, a log file or a spreadsheet: what comes out is one line of printable UTF-8, and a
// spreadsheet field never starts a formula.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Safe.h"

using namespace updater;

namespace {

bool Printable(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return false;
    }
  }
  // Valid UTF-8, and none of the code points that break or reorder a line.
  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (decoded.toUtf8() != QByteArray(text.data(), static_cast<qsizetype>(text.size()))) {
    return false;
  }
  for (const QChar c : decoded) {
    const char16_t u = c.unicode();
    if ((u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029 || (u >= 0x202A && u <= 0x202E) ||
        (u >= 0x2066 && u <= 0x2069)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = words::Visible(text);
  if (!Printable(shown)) {
    __builtin_trap();
  }
  // Text that needed nothing comes out as it went in.
  if (Printable(std::string(text)) && shown != text) {
    __builtin_trap();
  }
  const std::string field = words::CsvText(text);
  const std::string_view inner =
      field.size() >= 2 && field.front() == '"' ? std::string_view(field).substr(1) : field;
  if (!inner.empty() && (inner.front() == '=' || inner.front() == '+' || inner.front() == '-' ||
                         inner.front() == '@')) {
    __builtin_trap();
  }
  if (field.find_first_of("\r\n") != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
