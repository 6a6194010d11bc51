// The end-to-end tests' view of a JSON value (the command's outputs and
// ffprobe's), read by nlohmann-json.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct Json {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  int64_t integer = 0;  // whole numbers exactly
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  bool IsNull() const { return type == Type::Null; }
  bool Has(const std::string& key) const { return members.count(key) != 0; }
  // Missing members and items read as null.
  const Json& operator[](const std::string& key) const;
  const Json& operator[](size_t index) const;
  int64_t Int() const { return integer; }
  size_t Size() const { return type == Type::Array ? items.size() : members.size(); }
};

// Nothing when the text is not one whole JSON value.
std::optional<Json> ParseJson(const std::string& text);

}  // namespace e2e
