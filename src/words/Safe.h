#pragma once
// Text from outside (what a tracker reports, a file's name, a serial number) made safe for the
// output it goes to. Such text is data: it must never move a terminal's cursor, retitle it or
// set its clipboard, never start a line of its own in a log, never become a formula in a
// spreadsheet.
//
// Pure functions; any thread.

#include <string>
#include <string_view>

namespace updater::words {

// The text with every control character shown as a visible escape: C0 and DEL as "\xHH", C1
// and the characters that break or reorder a line (U+2028, U+2029, the bidirectional
// overrides and isolates) as "\uHHHH". Bytes that are not UTF-8 show as "\xHH" too. Whatever
// comes in, what goes out is one line of printable UTF-8.
std::string Visible(std::string_view text);

// One field of an RFC 4180 file: quoted when it holds a comma, a quote, CR or LF (quotes
// doubled), else as it is.
std::string CsvField(std::string_view text);

// A text field from outside, as a spreadsheet user expects it: visible escapes as above, and
// a field that would start a formula (=, +, -, @, TAB or CR first) gets a leading "'". Then
// quoted as CsvField does.
std::string CsvText(std::string_view text);

}  // namespace updater::words
