#pragma once
// A strict RFC 4180 reader for tests: a file either parses as that format (rows of fields, each
// row ended by CR LF) or is refused, so a test can tell a valid report from one a lenient
// reader would only half understand.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test {

using TCsvRows = std::vector<std::vector<std::string>>;

// The rows, or nothing when the text is not RFC 4180: a quote inside an unquoted field,
// anything but a comma or a line end after a closing quote, a quote left open, a CR that is not
// followed by LF outside quotes, or a last row without its line end.
inline std::optional<TCsvRows> ParseStrictCsv(std::string_view text) {
  TCsvRows rows;
  std::vector<std::string> row;
  std::string field;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) {
          return std::nullopt;  // open quote at the end
        }
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field += text[i];
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        if (text[i] == '"') {
          return std::nullopt;
        }
        field += text[i++];
      }
    }
    if (i < text.size() && text[i] == ',') {
      row.push_back(std::move(field));
      field.clear();
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') {
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      i += 2;
      continue;
    }
    return std::nullopt;  // a stray character, a bare CR or LF, or no line end
  }
  return rows;
}

}  // namespace test
