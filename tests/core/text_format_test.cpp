// The daily log's code page: a text all in it is encoded in one pass, a text with a character
// outside it character by character, each such character becoming '?' and the rest kept.

#include <gtest/gtest.h>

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
