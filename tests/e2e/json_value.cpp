#include "e2e/json_value.h"

#include <cctype>
#include <cstdlib>

namespace e2e {
namespace {

const Json kNull;

class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  bool Value(Json& out) {
    Skip();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') return Object(out);
    if (c == '[') return Array(out);
    if (c == '"') {
      out.type = Json::Type::String;
      return String(out.text);
    }
    if (Word("true")) return out.type = Json::Type::Bool, out.boolean = true, true;
    if (Word("false")) return out.type = Json::Type::Bool, out.boolean = false, true;
    if (Word("null")) return out.type = Json::Type::Null, true;
    char* end = nullptr;
    out.number = std::strtod(s_.c_str() + i_, &end);
    if (end == s_.c_str() + i_) return false;
    out.type = Json::Type::Number;
    i_ = static_cast<size_t>(end - s_.c_str());
    return true;
  }

  bool AtEnd() {
    Skip();
    return i_ == s_.size();
  }

 private:
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_])) != 0) ++i_;
  }
  bool Word(const char* w) {
    const std::string word(w);
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  bool Expect(char c) {
    Skip();
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool String(std::string& out) {
    if (!Expect('"')) return false;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c == '\\' && i_ < s_.size()) {
        c = s_[i_++];
        if (c == 'n') c = '\n';
        else if (c == 't') c = '\t';
        else if (c == 'r') c = '\r';
        else if (c == 'u' && i_ + 4 <= s_.size()) {
          const auto code = static_cast<uint32_t>(std::strtoul(s_.substr(i_, 4).c_str(), nullptr, 16));
          i_ += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          continue;
        }
      }
      out += c;
    }
    return Expect('"');
  }
  bool Array(Json& out) {
    out.type = Json::Type::Array;
    Expect('[');
    if (Expect(']')) return true;
    do {
      Json item;
      if (!Value(item)) return false;
      out.items.push_back(std::move(item));
    } while (Expect(','));
    return Expect(']');
  }
  bool Object(Json& out) {
    out.type = Json::Type::Object;
    Expect('{');
    if (Expect('}')) return true;
    do {
      std::string key;
      Skip();
      if (!String(key) || !Expect(':')) return false;
      Json value;
      if (!Value(value)) return false;
      out.members[key] = std::move(value);
    } while (Expect(','));
    return Expect('}');
  }

  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
  const auto found = members.find(key);
  return found == members.end() ? kNull : found->second;
}

const Json& Json::operator[](size_t index) const { return index < items.size() ? items[index] : kNull; }

std::optional<Json> ParseJson(const std::string& text) {
  Reader reader(text);
  Json value;
  if (!reader.Value(value) || !reader.AtEnd()) return std::nullopt;
  return value;
}

}  // namespace e2e
