/*
 * Checks the conversions between UTF-16 and UTF-8, and the order and length functions for wide
 * strings, against tables of literal cases. Well-formed text must come through both directions
 * unchanged, while ill-formed input must turn into U+FFFD and leave its valid neighbours alone.
 * Expected UTF-8 is written as byte escapes, so it does not depend on how the source is encoded.
 */
#include <gtest/gtest.h>

#include "platform/win32/text.h"

namespace {

TEST(Text, WellFormedTextRoundTrips) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  // The last literal is split because a hex escape takes in every hex digit that follows: the b
  // would become part of \x80.
  const Case cases[] = {
      {u"", ""},
      {u"udp://239.255.0.1:5004", "udp://239.255.0.1:5004"},
      {u"\u00e9", "\xc3\xa9"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\uffff", "\xef\xbf\xbf"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},  // surrogate pair
      {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {u"a\U00010000b", "a\xf0\x90\x80\x80"
                        "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(Text, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {std::u16string{u'a', 0xD800, u'b'}, "a\xef\xbf\xbd" "b"},
      {std::u16string{0xDC00, u'x'}, "\xef\xbf\xbdx"},
      {std::u16string{u'x', 0xDBFF}, "x\xef\xbf\xbd"},  // high surrogate at the end
      {std::u16string{0xDC00, 0xD800}, "\xef\xbf\xbd\xef\xbf\xbd"},  // reversed pair
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
}

TEST(Text, MalformedUtf8BecomesReplacementWithoutLosingWhatFollows) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // The number of U+FFFD counts too: E2 82 cut short gives one for two bytes, C0 AF gives two, and
  // ED A0 80 gives one for all three.
  const Case cases[] = {
      {"\xe2\x82" "A", u"\ufffdA"},          // cut short by an ASCII byte
      {"A\xe2\x82", u"A\ufffd"},             // cut short by the end
      {"\xc0\xaf", u"\ufffd\ufffd"},         // overlong lead, stray continuation
      {"\xed\xa0\x80", u"\ufffd"},           // encoded surrogate
      {"\xf4\x90\x80\x80", u"\ufffd"},       // beyond U+10FFFF
      {"\xff" "z", u"\ufffdz"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
}

TEST(Text, CompareIsExactAndCaseSensitive) {
  EXPECT_EQ(lstrcmpW(u"Video", u"Video"), 0);
  EXPECT_LT(lstrcmpW(u"Audio", u"Video"), 0);
  EXPECT_GT(lstrcmpW(u"video", u"Video"), 0);
  EXPECT_LT(lstrcmpW(u"Video", u"Video2"), 0);
  EXPECT_GT(lstrcmpW(u"Video2", u"Video"), 0);
  // The order is by code unit value, 233 against 122, not by dictionary.
  EXPECT_GT(lstrcmpW(u"\u00e9", u"z"), 0);
  EXPECT_EQ(lstrcmpW(nullptr, nullptr), 0);
  EXPECT_LT(lstrcmpW(nullptr, u""), 0);
  EXPECT_EQ(lstrlenW(u"DVB-Subtitles"), 13);
  // Length counts code units, so a surrogate pair is 2.
  EXPECT_EQ(lstrlenW(u"\U0001F600"), 2);
  EXPECT_EQ(lstrlenW(nullptr), 0);
}

}  // namespace
