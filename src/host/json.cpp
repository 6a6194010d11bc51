/*
 * Builds one JSON tree in memory and prints it on request. Every value goes through Add, which
 * places it at the root, at the end of the innermost open array, or under the current key of the
 * innermost open object. The Begin methods then open the container Add just placed, and the End
 * methods close it.
 */
#include "host/json.h"

#include <cmath>

namespace {

// Text that is not valid UTF-8 is written with replacement characters
// rather than refused.
std::string Dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string JsonQuote(std::string_view text) { return Dump(nlohmann::ordered_json(text)); }

JsonWriter& JsonWriter::Add(nlohmann::ordered_json value) {
  // With nothing open, a second value replaces the first.
  if (open_.empty()) {
    root_ = std::move(value);
    last_ = &root_;
  } else if (open_.back()->is_array()) {
    open_.back()->push_back(std::move(value));
    last_ = &open_.back()->back();
  } else {
    // The key is not cleared after use, so Key must come before each member; a repeated key
    // overwrites the earlier value in its place.
    last_ = &((*open_.back())[key_] = std::move(value));
  }
  return *this;
}

JsonWriter& JsonWriter::BeginObject() {
  Add(nlohmann::ordered_json::object());
  open_.push_back(last_);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  if (!open_.empty()) open_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Add(nlohmann::ordered_json::array());
  open_.push_back(last_);
  return *this;
}

JsonWriter& JsonWriter::EndArray() { return EndObject(); }

JsonWriter& JsonWriter::Key(std::string_view key) {
  key_ = key;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) { return Add(text); }

JsonWriter& JsonWriter::Int(int64_t value) { return Add(value); }

JsonWriter& JsonWriter::Double(double value) {
  // JSON has no infinities or NaN.
  return std::isfinite(value) ? Add(value) : Null();
}

JsonWriter& JsonWriter::Bool(bool value) { return Add(value); }

JsonWriter& JsonWriter::Null() { return Add(nullptr); }

std::string JsonWriter::Text() const { return Dump(root_); }
