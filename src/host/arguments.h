// Command-line options of the subcommands: "--name value", "--name=value"
// or a bare "--flag"; everything else is positional.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct OptionSpec {
  std::string name;  // without the leading "--"
  bool takesValue = true;
};

struct Arguments {
  std::map<std::string, std::string> values;  // flags map to ""
  std::vector<std::string> positional;

  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& fallback = "") const;
};

// False with a one-line reason on an unknown option or a missing value.
bool ParseArguments(int argc, char** argv, int first, const std::vector<OptionSpec>& specs,
                    Arguments& out, std::string& error);

// Decimal or 0x hexadecimal, whole text; nothing otherwise.
std::optional<int64_t> ParseInteger(const std::string& text);
// A non-negative decimal number of seconds ("2", "0.5").
std::optional<double> ParseSeconds(const std::string& text);
