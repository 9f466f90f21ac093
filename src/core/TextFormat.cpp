#include "TextFormat.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <optional>

namespace updater {

std::string FormatV(const char* format, va_list args) {
  // Most texts fit the stack buffer, and then the format is parsed once, not twice.
  char small[256];
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(small, sizeof small, format, args);
  if (needed <= 0) {
    va_end(again);
    return {};
  }
  const auto length = static_cast<size_t>(needed);
  if (length < sizeof small) {
    va_end(again);
    return std::string(small, length);
  }
  std::string text(length, '\0');
  std::vsnprintf(text.data(), length + 1, format, again);
  va_end(again);
  return text;
}

void AppendNumber(std::string& out, int64_t value, int width, char fill, bool sign_space) {
  char digits[24];
  char* begin = digits + 1;
  const std::to_chars_result end = std::to_chars(begin, std::end(digits), value);
  if (sign_space && value >= 0) {
    *--begin = ' ';
  }
  const auto count = static_cast<int>(end.ptr - begin);
  if (count < width) {
    out.append(static_cast<size_t>(width - count), fill);
  }
  out.append(begin, end.ptr);
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

std::string Cp1251ToUtf8(std::string_view bytes) {
  QStringDecoder decoder("windows-1251");
  const QString text =
      decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return text.toStdString();
}

std::string Utf8ToCp1251(std::string_view text) {
  // Each thread keeps one encoder, since making one costs more than encoding a line (the daily
  // log encodes a line per request of every job). One that has reported an error is made anew,
  // in place: after a failure, a reset or an assignment it reports no error for the next
  // character it cannot encode.
  thread_local std::optional<QStringEncoder> kept;
  const auto encoder = []() -> QStringEncoder& {
    if (!kept) {
      kept.emplace("windows-1251", QStringConverter::Flag::Stateless);
    }
    return *kept;
  };
  const QString unicode = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Nearly every text is all in the code page and goes in one pass.
  const QByteArray whole = encoder().encode(unicode);
  if (!kept->hasError()) {
    return std::string(whole.constData(), static_cast<size_t>(whole.size()));
  }
  kept.reset();
  // The encoder puts its own substitute byte (a control character) in place of a character the
  // code page lacks; the log file wants '?', so such a text goes again character by character.
  std::string out;
  out.reserve(static_cast<size_t>(unicode.size()));
  for (qsizetype i = 0; i < unicode.size(); ++i) {
    qsizetype len = 1;
    if (unicode.at(i).isHighSurrogate() && i + 1 < unicode.size()) {
      len = 2;
    }
    const QByteArray encoded = encoder().encode(QStringView(unicode).mid(i, len));
    if (kept->hasError() || encoded.size() != 1) {
      kept.reset();
      out.push_back('?');
    } else {
      out.push_back(encoded.at(0));
    }
    i += len - 1;
  }
  return out;
}

}  // namespace updater
