// The command's JSON writer: what it writes is valid JSON that reads back as
// the values written, in their order, whatever the strings hold.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "host/json.h"

namespace {

TEST(JsonWriter, NestedValuesReadBackInTheirOrder) {
  JsonWriter j;
  j.BeginObject().Key("zeta").Int(-9'007'199'254'740'993).Key("alpha").BeginArray();
  j.Double(0.1).Bool(true).Null().BeginObject().Key("k").String("v").EndObject().EndArray();
  j.Key("empty").BeginObject().EndObject().EndObject();
  const nlohmann::ordered_json read = nlohmann::ordered_json::parse(j.Text());
  EXPECT_EQ(read.begin().key(), "zeta");
  EXPECT_EQ(read["zeta"].get<int64_t>(), -9'007'199'254'740'993);
  EXPECT_EQ(read["alpha"][0].get<double>(), 0.1);
  EXPECT_TRUE(read["alpha"][1].get<bool>());
  EXPECT_TRUE(read["alpha"][2].is_null());
  EXPECT_EQ(read["alpha"][3]["k"], "v");
  EXPECT_TRUE(read["empty"].is_object());
}

// Names from the stream may hold control characters, quotes or bytes that
// are no UTF-8 (a wrong character table): the text stays valid JSON.
TEST(JsonWriter, StringsOfAnyBytesStayValidJson) {
  const std::string odd = std::string("a\"b\\c\n\x01", 7) + "\xC3\xA9" + "\xFF\xFE";
  JsonWriter j;
  j.BeginObject().Key(odd).String(odd).EndObject();
  const auto read = nlohmann::json::parse(j.Text(), nullptr, false);
  ASSERT_FALSE(read.is_discarded()) << j.Text();
  const std::string value = read.begin().value().get<std::string>();
  EXPECT_EQ(value.substr(0, 9), std::string("a\"b\\c\n\x01", 7) + "\xC3\xA9");
  EXPECT_EQ(nlohmann::json::parse(JsonQuote(odd), nullptr, false).is_discarded(), false);
}

TEST(JsonWriter, NonFiniteNumbersAreNull) {
  JsonWriter j;
  j.BeginArray().Double(std::numeric_limits<double>::infinity()).Double(std::nan("")).EndArray();
  EXPECT_EQ(j.Text(), "[null,null]");
}

}  // namespace
