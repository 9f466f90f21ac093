/*
 * Parses a tracker's command-line spec into a TrackerConfig. ParseTrackerSpec splits the text at
 * commas, cuts each item at its first '=', and passes key and value to ApplyItem, which sets one
 * field of a local config and reports whether the item was valid. The small readers check numbers,
 * pairs, sector lists and hex bytes for ApplyItem. The caller's config is replaced only after
 * every item has passed and a serial was given, so a rejected spec leaves it untouched and fields
 * written before a failed check do no harm.
 */
#include "TrackerSpec.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

namespace updater::sim {

const char* const kTrackerSpecHelp =
    "SPEC is a comma list of KEY=VALUE items (no blanks around them):\n"
    "  serial=DIGITS          required, 1 to 40 decimal digits, unique\n"
    "  driver=ql|ftdi|ftdi-tty  driver kind (default ql, the maker's; ftdi through the\n"
    "                         vendor's library; ftdi-tty behind the kernel's serial driver)\n"
    "  desc=TEXT              FTDI product string (default Veltorium)\n"
    "  vendor=HEX             ftdi-tty USB vendor id (default 0403)\n"
    "  mode=boot|firmware     mode at start (default boot)\n"
    "  fw=TEXT                firmware version text (default ROZI-1.15); fw=hex:HEX gives\n"
    "                         its bytes in hexadecimal, any byte allowed (commas, NUL, ESC)\n"
    "  boot=TEXT              boot-loader version text (default BOOT-1.05); boot=hex:HEX too\n"
    "  cpu=NUMBER             processor identifier, 0x... or decimal (default 0x26013F37)\n"
    "  preload=FILE           initial flash contents from address 0 (default all 0xFF)\n"
    "  protect=S[:S...]       erase and write of these sectors answer 131, not performed\n"
    "  protect-erase=S[:S...] only erases answer 131\n"
    "  protect-write=S[:S...] only writes answer 131\n"
    "  locked                 every erase answers 138\n"
    "  refuse=N:CODE          request N answers CODE, not performed\n"
    "  drop=N                 request N performed, no reply\n"
    "  truncate=N:K           request N performed, reply cut to K bytes\n"
    "  wrong-sector=N         reply to request N echoes sector+1\n"
    "  wrong-address=N        reply to request N echoes address+512\n"
    "  duplicate=N            reply to request N sent twice\n"
    "  delay=MS               every reply sent MS milliseconds late\n"
    "  pace=MS                at most one request answered every MS milliseconds; one that\n"
    "                         comes later than that is answered at once\n"
    "  vanish=N               after replying to request N the tracker disappears\n"
    "  start=ok|error|lower|garbage|silent   answer to START_BOOT_LOADER (default ok)\n"
    "  version=full|short|silent             answer to FL_READ_VERSION$ (default full)\n"
    "Requests N count boot-loader frames from 1; refuse, drop, truncate, wrong-sector,\n"
    "wrong-address and duplicate may be given several times.\n";

namespace {

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  // getline yields an empty piece between adjacent separators but none after a final one, e.g.
  // "a,,b," gives "a", "", "b"; the next step adds the missing last "", so a trailing separator
  // becomes an empty item that is rejected. Empty text gives no pieces.
  while (std::getline(in, part, sep)) {
    parts.push_back(part);
  }
  if (!text.empty() && text.back() == sep) {
    parts.emplace_back();
  }
  return parts;
}

bool ReadNumber(const std::string& text, unsigned long long max, unsigned long long& value) {
  // strtoull would skip a leading blank and accept a sign, with '-' wrapping to a huge value, so
  // these are refused first. Base 0 reads "0x1F" as hex and a leading 0 as octal ("010" is 8);
  // overflow sets errno, and leftover characters fail the end test.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 0);
  return errno == 0 && end != nullptr && *end == '\0' && value <= max;
}

// A version text given byte by byte: two hexadecimal digits a byte, no separators.
constexpr std::string_view kHexPrefix = "hex:";

bool ReadHexBytes(const std::string& digits, std::string& bytes) {
  const auto nibble = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  // Two digits make one byte, so an odd count is refused; e.g. "4a00" gives the bytes 0x4A and
  // 0x00.
  if (digits.size() % 2 != 0) {
    return false;
  }
  bytes.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = nibble(digits[i]);
    const int low = nibble(digits[i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

bool ReadInt(const std::string& text, int min, int max, int& value) {
  unsigned long long v = 0;
  // The upper bound is applied inside ReadNumber and the lower one afterwards; e.g. ReadInt("0",
  // 1, 10, v) fails on the second test.
  if (!ReadNumber(text, static_cast<unsigned long long>(max), v) ||
      v < static_cast<unsigned long long>(min)) {
    return false;
  }
  value = static_cast<int>(v);
  return true;
}

bool ReadPair(const std::string& text, int maxSecond, int& first, int& second) {
  // Exactly one ':' is allowed: "3:131" gives 3 and 131, while "3" or "3:1:2" fail. The first
  // number is a request number starting at 1.
  std::vector<std::string> p = Split(text, ':');
  return p.size() == 2 && ReadInt(p[0], 1, 1000000000, first) &&
         ReadInt(p[1], 0, maxSecond, second);
}

bool ReadSectors(const std::string& text, std::set<int>& sectors) {
  // Sectors are added to whatever the set already holds, so repeated items accumulate; "2:" fails
  // on its empty last piece.
  for (const std::string& s : Split(text, ':')) {
    int v = 0;
    if (!ReadInt(s, 0, 65535, v)) {
      return false;
    }
    sectors.insert(v);
  }
  // An empty list runs the loop zero times, so it is refused here.
  return !text.empty();
}

bool IsDigits(const std::string& s) {
  if (s.empty() || s.size() > 40) {
    return false;
  }
  for (char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

bool ApplyItem(const std::string& key, const std::string& value, bool hasValue, TrackerConfig& c) {
  TrackerFaults& f = c.faults;
  int a = 0;
  int b = 0;
  // locked is the only item without a value, so it is tested before the value check; "locked=x"
  // sets the flag but still fails the item.
  if (key == "locked") {
    f.locked = true;
    return !hasValue;
  }
  if (!hasValue) {
    return false;
  }
  if (key == "serial") {
    // Fields are assigned before their check; a failed item aborts the whole parse, which discards
    // the local config.
    c.serial = value;
    return IsDigits(value);
  }
  if (key == "driver") {
    c.driver = value == "ftdi"       ? DriverKind::Ftdi
               : value == "ftdi-tty" ? DriverKind::FtdiTty
                                     : DriverKind::Maker;
    // An unknown value leaves the kind at Maker but fails the item.
    return value == "ftdi" || value == "ftdi-tty" || value == "ql";
  }
  if (key == "vendor") {
    unsigned long long v = 0;
    // Prefixing "0x" makes the value hexadecimal; e.g. "0403" gives 0x0403, while an empty value
    // or more than four digits fails.
    if (!ReadNumber("0x" + value, 0xFFFF, v) || value.empty() || value.size() > 4) {
      return false;
    }
    c.vendorId = static_cast<uint16_t>(v);
    return true;
  }
  if (key == "desc") {
    c.description = value;
    return !value.empty() && value.size() < 64;
  }
  if (key == "mode") {
    c.mode = value == "firmware" ? TrackerMode::Firmware : TrackerMode::BootLoader;
    return value == "firmware" || value == "boot";
  }
  if (key == "fw" || key == "boot") {
    std::string& text = key == "fw" ? c.firmwareVersion : c.bootVersion;
    // rfind at position 0 tests for the prefix; in the hex form, the 1000 limit counts decoded
    // bytes, not digits.
    if (value.rfind(kHexPrefix, 0) == 0) {
      return ReadHexBytes(value.substr(kHexPrefix.size()), text) && text.size() < 1000;
    }
    text = value;
    return value.size() < 1000;
  }
  if (key == "cpu") {
    unsigned long long v = 0;
    if (!ReadNumber(value, 0xFFFFFFFFull, v)) {
      return false;
    }
    c.processorId = static_cast<uint32_t>(v);
    return true;
  }
  if (key == "preload") {
    std::ifstream in(value, std::ios::binary);
    c.preload.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that cannot be opened leaves the stream failed but not at end, so the item fails; a
    // file read to its end passes.
    return static_cast<bool>(in) || in.eof();
  }
  if (key == "protect") {
    // protect fills both sets from the same text; when the first read fails, the second is
    // skipped, but the item fails either way.
    return ReadSectors(value, f.protectErase) && ReadSectors(value, f.protectWrite);
  }
  if (key == "protect-erase") {
    return ReadSectors(value, f.protectErase);
  }
  if (key == "protect-write") {
    return ReadSectors(value, f.protectWrite);
  }
  if (key == "refuse") {
    if (!ReadPair(value, 65535, a, b)) {
      return false;
    }
    // A later refuse for the same request number overwrites the earlier code.
    f.refuseAt[a] = static_cast<uint16_t>(b);
    return true;
  }
  if (key == "truncate") {
    if (!ReadPair(value, 100000, a, b)) {
      return false;
    }
    f.truncateAt[a] = static_cast<size_t>(b);
    return true;
  }
  if (key == "drop" || key == "wrong-sector" || key == "wrong-address" || key == "duplicate") {
    if (!ReadInt(value, 1, 1000000000, a)) {
      return false;
    }
    (key == "drop"            ? f.dropAt
     : key == "wrong-sector"  ? f.wrongSectorAt
     : key == "wrong-address" ? f.wrongAddressAt
                              : f.duplicateAt)
        .insert(a);
    return true;
  }
  if (key == "delay") {
    return ReadInt(value, 0, 600000, f.delayMs);
  }
  if (key == "pace") {
    return ReadInt(value, 0, 600000, f.paceMs);
  }
  if (key == "vanish") {
    return ReadInt(value, 1, 1000000000, f.vanishAfter);
  }
  if (key == "start") {
    static const std::pair<const char*, StartReply> kStarts[] = {{"ok", StartReply::Started},
                                                                 {"error", StartReply::Error},
                                                                 {"lower", StartReply::LowerCase},
                                                                 {"garbage", StartReply::Garbage},
                                                                 {"silent", StartReply::Silent}};
    for (const auto& [name, reply] : kStarts) {
      if (value == name) {
        f.start = reply;
        return true;
      }
    }
    return false;
  }
  if (key == "version") {
    static const std::pair<const char*, VersionReply> kVersions[] = {
        {"full", VersionReply::Full},
        {"short", VersionReply::Short},
        {"silent", VersionReply::Silent}};
    for (const auto& [name, reply] : kVersions) {
      if (value == name) {
        f.version = reply;
        return true;
      }
    }
    return false;
  }
  return false;
}

}  // namespace

bool ParseTrackerSpec(const std::string& tracker_text, TrackerConfig& config, std::string& error) {
  TrackerConfig c;
  for (const std::string& item : Split(tracker_text, ',')) {
    // Only the first '=' splits, so a value may itself contain '=', as in desc=a=b; an item
    // without '=' is all key, with hasValue false.
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (!ApplyItem(key, value, eq != std::string::npos, c)) {
      error = "bad tracker item \"" + item + "\" in \"" + tracker_text + "\"";
      return false;
    }
  }
  // serial is the only required item; the others keep their TrackerConfig defaults, and a key
  // given twice keeps its last value.
  if (c.serial.empty()) {
    error = "tracker \"" + tracker_text + "\" has no serial=";
    return false;
  }
  config = std::move(c);
  return true;
}

}  // namespace updater::sim
