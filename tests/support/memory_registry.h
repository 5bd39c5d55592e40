#pragma once
// A user registry in memory for the tests of what writes the list of apps: keys compared
// without ASCII letter case as Windows compares them, and a switch that makes every write fail.

#include <map>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/registry.h"

namespace vh::test {

class MemoryRegistry final : public platform::UserRegistry {
 public:
  using Values = std::map<std::string, std::variant<std::string, std::uint32_t>>;

  Status setValues(std::string_view key, std::span<const platform::RegistryValue> values) override {
    if (failWrites) return fail("write registry " + std::string(key) + ": refused by the test");
    Values& stored = keys[toLowerAscii(key)];
    for (const auto& value : values) stored[value.name] = value.data;
    ++writes;
    return {};
  }
  Result<std::optional<std::string>> readText(std::string_view key, std::string_view name) override {
    auto found = keys.find(toLowerAscii(key));
    if (found == keys.end()) return std::nullopt;
    auto value = found->second.find(std::string(name));
    if (value == found->second.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&value->second)) return *text;
    return fail("read registry " + std::string(key) + "\\" + std::string(name) + ": not text");
  }
  Status removeKey(std::string_view key) override {
    keys.erase(toLowerAscii(key));
    return {};
  }

  std::map<std::string, Values> keys;  // by the key's path in lower case
  bool failWrites = false;
  int writes = 0;
};

}  // namespace vh::test
