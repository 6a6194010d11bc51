// The command's JSON output, built value by value in the order written
// (members keep that order) on nlohmann-json, which escapes the strings
// (taken as UTF-8) and writes the numbers.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The key of the next value inside an object.
  JsonWriter& Key(std::string_view key);

  JsonWriter& String(std::string_view text);
  JsonWriter& Int(int64_t value);
  JsonWriter& Double(double value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  // The value written, on one line.
  std::string Text() const;

 private:
  // Puts the value into the open container (under the key given last in an
  // object), or makes it the whole value.
  JsonWriter& Add(nlohmann::ordered_json value);

  nlohmann::ordered_json root_;
  // The open containers, innermost last; they live inside root_, whose
  // elements keep their addresses while only their last container grows.
  std::vector<nlohmann::ordered_json*> open_;
  nlohmann::ordered_json* last_ = nullptr;
  std::string key_;
};

// The text as a JSON string literal, quotes included.
std::string JsonQuote(std::string_view text);
