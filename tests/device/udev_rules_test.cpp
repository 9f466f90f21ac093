// The package's udev rules, evaluated on made-up device chains the way udev matches them: keys
// on the event's device (SUBSYSTEM, DRIVER, ATTR, ENV), keys on one device of the chain from the
// event's device up (SUBSYSTEMS, DRIVERS, ATTRS: all of one rule on the same device), GOTO and
// LABEL. The evaluator knows only the keys the file may use; any other fails the test, so a
// new rule cannot slip past it. Whether udev itself reads the file is checked by
// scripts/package-test.sh, which runs udevadm on the installed package.

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

struct TKey {
  std::string name;  // SUBSYSTEM, ATTRS, ...
  std::string attr;  // the part in braces
  std::string op;    // ==, !=, =, +=
  std::string value;
};

struct TRule {
  int line = 0;
  std::vector<TKey> keys;
};

std::vector<TRule> ReadRules(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  const std::regex key(
      R"re(\s*([A-Z_]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$))re");
  std::vector<TRule> rules;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.find_first_not_of(" \t") == std::string::npos ||
        text[text.find_first_not_of(" \t")] == '#') {
      continue;
    }
    TRule rule{number, {}};
    auto at = text.cbegin();
    std::smatch m;
    while (at != text.cend() &&
           std::regex_search(at, text.cend(), m, key, std::regex_constants::match_continuous)) {
      rule.keys.push_back({m[1], m[2], m[3], m[4]});
      at = m[0].second;
    }
    EXPECT_TRUE(at == text.cend())
        << "line " << number << " not read from: " << std::string(at, text.cend());
    rules.push_back(rule);
  }
  return rules;
}

// One device of a chain: the event's device first, its parents after it.
struct TDevice {
  std::string subsystem;
  std::string driver;
  std::string devtype;
  std::map<std::string, std::string> attrs;
};

struct TEvent {
  std::string action;
  std::vector<TDevice> chain;
};

struct TOutcome {
  std::set<std::string> tags;
  std::map<std::string, std::string> env;    // assigned
  std::map<std::string, std::string> attrs;  // written to the event's device

  bool operator==(const TOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TOutcome& o) {
  os << "tags{";
  for (const auto& t : o.tags)
    os << t << ' ';
  os << "} env{";
  for (const auto& [k, v] : o.env)
    os << k << '=' << v << ' ';
  os << "} attrs{";
  for (const auto& [k, v] : o.attrs)
    os << k << '=' << v << ' ';
  return os << '}';
}

// udev's patterns: shell globs, alternatives split by '|'.
bool Matches(const std::optional<std::string>& actual, const std::string& pattern) {
  if (!actual) {
    return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t bar = pattern.find('|', start);
    const std::string one = pattern.substr(start, bar - start);
    if (::fnmatch(one.c_str(), actual->c_str(), 0) == 0) {
      return true;
    }
    if (bar == std::string::npos) {
      return false;
    }
    start = bar + 1;
  }
}

std::optional<std::string> Field(const TDevice& d, const TKey& k) {
  if (k.name == "SUBSYSTEM" || k.name == "SUBSYSTEMS")
    return d.subsystem;
  if (k.name == "DRIVER" || k.name == "DRIVERS")
    return d.driver;
  const auto a = d.attrs.find(k.attr);
  return a == d.attrs.end() ? std::nullopt : std::optional<std::string>(a->second);
}

bool Compare(const std::optional<std::string>& actual, const TKey& k) {
  return Matches(actual, k.value) == (k.op == "==");
}

const std::set<std::string> kOnEventDevice = {"SUBSYSTEM", "DRIVER", "ATTR"};
const std::set<std::string> kOnAParent = {"SUBSYSTEMS", "DRIVERS", "ATTRS"};

TOutcome Evaluate(const std::vector<TRule>& rules, const TEvent& event) {
  TOutcome out;
  std::map<std::string, std::string> env{{"DEVTYPE", event.chain.front().devtype}};
  std::string skip_to;
  for (const TRule& rule : rules) {
    if (!skip_to.empty()) {
      if (rule.keys.size() == 1 && rule.keys[0].name == "LABEL" && rule.keys[0].value == skip_to) {
        skip_to.clear();
      }
      continue;
    }
    bool match = true;
    std::vector<const TKey*> parent_keys;
    for (const TKey& k : rule.keys) {
      const bool test = k.op == "==" || k.op == "!=";
      if (!test) {
        continue;
      }
      if (k.name == "ACTION") {
        match = match && Compare(event.action, k);
      } else if (k.name == "ENV") {
        const auto e = env.find(k.attr);
        match = match && Compare(e == env.end() ? std::nullopt : std::optional(e->second), k);
      } else if (kOnEventDevice.count(k.name) != 0) {
        match = match && Compare(Field(event.chain.front(), k), k);
      } else if (kOnAParent.count(k.name) != 0) {
        parent_keys.push_back(&k);
      } else {
        ADD_FAILURE() << "line " << rule.line << ": the evaluator does not know " << k.name;
        match = false;
      }
    }
    if (match && !parent_keys.empty()) {
      bool one_device = false;
      for (const TDevice& d : event.chain) {
        bool all = true;
        for (const TKey* k : parent_keys) {
          all = all && Compare(Field(d, *k), *k);
        }
        one_device = one_device || all;
      }
      match = one_device;
    }
    if (!match) {
      continue;
    }
    for (const TKey& k : rule.keys) {
      if (k.op == "==" || k.op == "!=" || k.name == "LABEL") {
        continue;
      }
      if (k.name == "TAG" && k.op == "+=") {
        out.tags.insert(k.value);
      } else if (k.name == "ENV" && k.op == "=") {
        out.env[k.attr] = k.value;
        env[k.attr] = k.value;
      } else if (k.name == "ATTR" && k.op == "=") {
        out.attrs[k.attr] = k.value;
      } else if (k.name == "GOTO" && k.op == "=") {
        skip_to = k.value;
      } else {
        ADD_FAILURE() << "line " << rule.line << ": the evaluator does not know " << k.name << k.op;
      }
    }
  }
  EXPECT_TRUE(skip_to.empty()) << "GOTO to a missing LABEL " << skip_to;
  return out;
}

// The devices of a chip behind the kernel's FTDI driver, from the tty up.
std::vector<TDevice> FtdiChain(const std::string& vendor, const std::string& product) {
  return {{"tty", "", "", {}},
          {"usb-serial", "ftdi_sio", "", {{"latency_timer", "16"}, {"port_number", "0"}}},
          {"usb", "ftdi_sio", "usb_interface", {{"bInterfaceNumber", "00"}}},
          {"usb",
           "usb",
           "usb_device",
           {{"idVendor", vendor},
            {"idProduct", "6001"},
            {"manufacturer", "FTDI"},
            {"product", product},
            {"serial", "A50285BI"}}}};
}

// The same chain cut to start at its device number `from` (0 the tty, 1 the serial port, 3
// the USB device).
TEvent Event(std::vector<TDevice> chain, size_t from, const char* action = "add") {
  chain.erase(chain.begin(), chain.begin() + static_cast<long>(from));
  return {action, chain};
}

struct RulesCase {
  const char* name;
  TEvent event;
  TOutcome outcome;
};

void PrintTo(const RulesCase& c, std::ostream* os) {
  *os << c.name;
}

class UdevRules : public ::testing::TestWithParam<RulesCase> {};

TEST_P(UdevRules, GiveTrackersAndNothingElse) {
  const auto rules = ReadRules(RULES_FILE);
  ASSERT_FALSE(rules.empty());
  EXPECT_EQ(Evaluate(rules, GetParam().event), GetParam().outcome);
}

const TOutcome kNothing{};
const TOutcome kSeatTty{{"uaccess"}, {{"ID_MM_DEVICE_IGNORE", "1"}}, {}};
const auto kTracker = FtdiChain("0403", "Veltorium");
const auto kAdapter = FtdiChain("0403", "FT232R USB UART");
// Another vendor's chip that calls itself Veltorium.
const auto kLookalike = FtdiChain("10c4", "Veltorium");
const std::vector<TDevice> kMakersTracker = {
    {"tty", "", "", {}},
    {"usb", "cdc_acm", "usb_interface", {{"bInterfaceNumber", "00"}}},
    {"usb",
     "usb",
     "usb_device",
     {{"idVendor", "1d50"}, {"manufacturer", "Veltorium"}, {"product", "Tracker"}}}};

INSTANTIATE_TEST_SUITE_P(
    Devices, UdevRules,
    ::testing::Values(
        RulesCase{"FtdiTrackerTty", Event(kTracker, 0), kSeatTty},
        RulesCase{"FtdiTrackerSerialPort", Event(kTracker, 1), {{}, {}, {{"latency_timer", "1"}}}},
        RulesCase{"FtdiTrackerSerialPortBound",
                  Event(kTracker, 1, "bind"),
                  {{}, {}, {{"latency_timer", "1"}}}},
        RulesCase{"FtdiTrackerUsbDevice", Event(kTracker, 3), {{"uaccess"}, {}, {}}},
        RulesCase{"FtdiTrackerRemoved", Event(kTracker, 0, "remove"), kNothing},
        RulesCase{"OtherFtdiAdapterTty", Event(kAdapter, 0), kNothing},
        RulesCase{"OtherFtdiAdapterSerialPort", Event(kAdapter, 1), kNothing},
        RulesCase{"OtherFtdiAdapterUsbDevice", Event(kAdapter, 3), kNothing},
        RulesCase{"LookalikeTty", Event(kLookalike, 0), kNothing},
        RulesCase{"LookalikeUsbDevice", Event(kLookalike, 3), kNothing},
        RulesCase{"MakersTrackerTty", Event(kMakersTracker, 0), kSeatTty}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
