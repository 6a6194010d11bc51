/*
 * Parses text with nlohmann-json, then copies the result recursively into a tree of Json values
 * that owns all its data, so the parser's document can go once ParseJson returns.
 */
#include "e2e/json_value.h"

#include <nlohmann/json.hpp>

namespace e2e {
namespace {

// Shared result of failed lookups; being empty itself, it lets chains such as j["a"]["b"] run on
// through a missing "a".
const Json kNull;

Json FromParsed(const nlohmann::json& v) {
  Json out;
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      out.type = Json::Type::Bool;
      out.boolean = v.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      out.type = Json::Type::Number;
      out.integer = v.get<int64_t>();
      // Both number fields are set whichever way the number was written: 3 also reads as 3.0, and
      // below 2.9 gives integer 2.
      out.number = static_cast<double>(out.integer);
      break;
    case nlohmann::json::value_t::number_float:
      out.type = Json::Type::Number;
      out.number = v.get<double>();
      out.integer = static_cast<int64_t>(out.number);
      break;
    case nlohmann::json::value_t::string:
      out.type = Json::Type::String;
      out.text = v.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      out.type = Json::Type::Array;
      for (const auto& item : v) out.items.push_back(FromParsed(item));
      break;
    case nlohmann::json::value_t::object:
      out.type = Json::Type::Object;
      for (const auto& [key, member] : v.items()) out.members[key] = FromParsed(member);
      break;
    // A JSON null keeps the defaults, whose type is Null.
    default:
      break;
  }
  return out;
}

}  // namespace

const Json& Json::operator[](const std::string& key) const {
  const auto found = members.find(key);
  return found == members.end() ? kNull : found->second;
}

const Json& Json::operator[](size_t index) const {
  return index < items.size() ? items[index] : kNull;
}

std::optional<Json> ParseJson(const std::string& text) {
  // The false turns exceptions off, so bad text yields a discarded value; the text "null" parses
  // and returns a Null Json, not nullopt.
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return FromParsed(parsed);
}

}  // namespace e2e
