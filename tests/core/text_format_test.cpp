// The daily log's code page: a text all in it is encoded in one pass, a text with a character
// outside it character by character, each such character becoming '?' and the rest kept. And the
// printers every text goes through.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "TextFormat.h"

namespace {

struct TCase {
  const char* name;
  std::string utf8;
  std::string cp1251;
};

TEST(TextFormat, Utf8ToCp1251KeepsWhatTheCodePageHoldsAndMarksTheRest) {
  const TCase cases[] = {
      {"empty", "", ""},
      {"Latin and controls", "ok\t1\r\n", "ok\t1\r\n"},
      {"Cyrillic with Ё and №", "Прибор Ёё №5",
       "\xCF\xF0\xE8\xE1\xEE\xF0 \xA8\xB8 \xB9"
       "5"},
      // The encoder's own substitute byte, when it is the text's own character, stays.
      {"SUB itself",
       "a\x1A"
       "b",
       "a\x1A"
       "b"},
      {"a sign outside the page", "a\u2713b", "a?b"},
      {"one outside among Cyrillic", "Я\u2713Я", "\xDF?\xDF"},
      {"beyond the first plane", "a\U0001F600b", "a?b"},
      {"two outside in a row", "\u2713\u2713.", "??."},
      // After texts with such characters, one all in the page goes whole again.
      {"all in the page again", "Я ok", "\xDF ok"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(updater::Utf8ToCp1251(c.utf8), c.cp1251) << c.name;
  }
}

}  // namespace

// Both printers must say what printf says: the short texts through the stack buffer, the long
// ones through a second pass, and the padded numbers of the log's records without any format.
TEST(TextFormat, PrintsWhatPrintfPrintsOnBothSidesOfTheStackBuffer) {
  for (const size_t length : {0u, 1u, 250u, 254u, 255u, 256u, 257u, 4000u}) {
    const std::string filler(length, 'x');
    const std::string text = updater::Format("%s|%d|%s", filler.c_str(), -42, "Я");
    EXPECT_EQ(text, filler + "|-42|Я") << length;
  }
  EXPECT_EQ(updater::Format("%s", ""), "");
}

TEST(TextFormat, AppendNumberPadsAsPrintfDoes) {
  struct TNumberCase {
    int64_t value;
    int width;
    char fill;
    bool sign_space;
  };
  const TNumberCase cases[] = {
      {0, 2, '0', false},
      {7, 2, '0', false},
      {59, 2, '0', false},
      {5, 3, '0', false},
      {999, 3, '0', false},
      {2026, 4, '0', false},
      {12345, 4, '0', false},
      {7, 7, ' ', false},
      {6439, 7, ' ', false},
      {1234567, 7, ' ', false},
      {12345678, 7, ' ', false},
      {-5, 7, ' ', false},
      {-2147483648, 7, ' ', false},
      {2147483647, 7, ' ', false},
      {3, 0, ' ', false},
      // The elapsed time of the job's lines: "% 6d".
      {0, 6, ' ', true},
      {2679, 6, ' ', true},
      {99999, 6, ' ', true},
      {123456, 6, ' ', true},
      {1234567, 6, ' ', true},
      {-12, 6, ' ', true},
      {-123456, 6, ' ', true},
      {5, 0, ' ', true},
  };
  for (const TNumberCase& c : cases) {
    char printed[64];
    const auto value = static_cast<long long>(c.value);
    if (c.sign_space) {
      std::snprintf(printed, sizeof printed, "% *lld", c.width, value);
    } else if (c.fill == '0') {
      std::snprintf(printed, sizeof printed, "%0*lld", c.width, value);
    } else {
      std::snprintf(printed, sizeof printed, "%*lld", c.width, value);
    }
    std::string out = "<";
    updater::AppendNumber(out, c.value, c.width, c.fill, c.sign_space);
    EXPECT_EQ(out, std::string("<") + printed) << c.value << " in " << c.width;
  }
}
