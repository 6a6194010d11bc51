/*
 * Checks the text form, equality and hashing of GUIDs. Formatting gives upper-case digits in
 * braces, while parsing takes either case and returns an empty optional for malformed text.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/com/guid.h"

namespace {

constexpr GUID kSample = {0x0123ABCD, 0x4567, 0x89EF,
                          {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(Guid, TextFormRoundTrips) {
  EXPECT_EQ(GuidToString(kSample), "{0123ABCD-4567-89EF-0123-456789ABCDEF}");
  EXPECT_EQ(GuidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
  const auto parsed = GuidFromString("{0123abcd-4567-89ef-0123-456789abcdef}");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, kSample);
  // An empty optional never equals a value, so a failed parse fails this check too.
  EXPECT_EQ(GuidFromString(GuidToString(kSample)), kSample);
}

TEST(Guid, MalformedTextIsRefused) {
  const char* const cases[] = {
      "",
      "0123ABCD-4567-89EF-0123-456789ABCDEF",     // no braces
      "{0123ABCD-4567-89EF-0123-456789ABCDE}",    // one digit short
      "{0123ABCD-4567-89EF-0123-456789ABCDEF0}",  // one digit long
      "{0123ABCD-4567-89EF-0123-456789ABCDEG}",   // not hex
      "{0123ABCD-4567-89EF+0123-456789ABCDEF}",   // wrong separator
      "{0123ABC-D4567-89EF-0123-456789ABCDEF}",   // separator misplaced
      "{0123ABCD-4567-89EF-0123-456789ABCDEF)",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(GuidFromString(text).has_value()) << text;
  }
}

TEST(Guid, EveryFieldTakesPartInEqualityAndHash) {
  GUID variants[4] = {kSample, kSample, kSample, kSample};
  // Flips a single bit in one field per variant. Data4[7] is the last byte, so a comparison that
  // stops early is caught.
  variants[0].Data1 ^= 1;
  variants[1].Data2 ^= 1;
  variants[2].Data3 ^= 1;
  variants[3].Data4[7] ^= 1;
  std::unordered_set<GUID, GuidHash> set = {kSample};
  for (const GUID& v : variants) {
    EXPECT_NE(v, kSample);
    EXPECT_FALSE(IsEqualGUID(v, kSample));
    EXPECT_EQ(set.count(v), 0u);
    set.insert(v);
  }
  // The sample plus four variants, which also differ from each other.
  EXPECT_EQ(set.size(), 5u);
  GUID copy = kSample;
  EXPECT_TRUE(IsEqualGUID(copy, kSample));
  // Equal values must hash alike, or lookups in an unordered_set would miss them.
  EXPECT_EQ(GuidHash{}(copy), GuidHash{}(kSample));
}

}  // namespace
