/*
 * Splits a command line into option values and positional words by a caller's list of known
 * options, and turns value texts into numbers. Parsing stops at the first bad option, with what
 * was read before it left in the output.
 */
#include "host/arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

std::string Arguments::Get(const std::string& name, const std::string& fallback) const {
  const auto found = values.find(name);
  return found == values.end() ? fallback : found->second;
}

bool ParseArguments(int argc, char** argv, int first, const std::vector<OptionSpec>& specs,
                    Arguments& out, std::string& error) {
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i];
    // A lone "--" and single-dash words such as "-5" count as positional.
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
      out.positional.push_back(word);
      continue;
    }
    std::string name = word.substr(2);
    std::optional<std::string> inlineValue;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      // The first '=' splits, so "--a=b=c" gives a the value "b=c".
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec* wanted = nullptr;
    for (const OptionSpec& s : specs) {
      if (s.name == name) wanted = &s;
    }
    if (wanted == nullptr) {
      error = "unknown option --" + name;
      return false;
    }
    if (!wanted->takesValue) {
      if (inlineValue) {
        error = "option --" + name + " takes no value";
        return false;
      }
      out.values[name] = "";
      continue;
    }
    if (inlineValue) {
      out.values[name] = *inlineValue;
    } else if (i + 1 < argc) {
      // The next word is taken whatever it looks like, even if it starts with "--".
      out.values[name] = argv[++i];
    } else {
      error = "option --" + name + " needs a value";
      return false;
    }
  }
  return true;
}

std::optional<int64_t> ParseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char* end = nullptr;
  errno = 0;
  // The base is given outright so that "010" means ten, not octal eight; errno catches overflow.
  const long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

std::optional<double> ParseSeconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Text without a number leaves end on its first character, so this test rejects it too; "1e999"
  // fails as infinite.
  if (*end != '\0' || !std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}
