#pragma once
// The current user's registry hive, as the programs write it: a few named values of a key
// below HKEY_CURRENT_USER, read back one at a time, and a key removed with all it holds. Pure,
// so that a test hands in one kept in memory; realUserRegistry() is the system's, called once at
// a program's entry beside realFileSystem().
//
// Keys are backslash-separated paths below the hive ("Software\\Microsoft\\..."). Other systems
// have no registry: there every key reads as missing and every write fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"

namespace vh::platform {

// A value as Windows stores it: text (REG_SZ) or a 32-bit number (REG_DWORD).
struct RegistryValue {
  std::string name;
  std::variant<std::string, std::uint32_t> data;
};

class UserRegistry {
 public:
  virtual ~UserRegistry() = default;
  // Creates `key` when it is missing and sets every value (replacing one of the same name),
  // in the order given; the first failure ends the call, "write registry KEY\\NAME: TEXT".
  virtual Status setValues(std::string_view key, std::span<const RegistryValue> values) = 0;
  // The text value `name` of `key`; nullopt when the key or the value is missing, an error
  // when it cannot be read or is not text.
  virtual Result<std::optional<std::string>> readText(std::string_view key, std::string_view name) = 0;
  // Removes `key`, its values and its subkeys; a missing key is no error.
  virtual Status removeKey(std::string_view key) = 0;
};

UserRegistry& realUserRegistry();

}  // namespace vh::platform
