#include "platform/registry.h"

namespace vh::platform {
namespace {

// No registry here: the programs' native builds run only in tests, which hand in their own.
class NoRegistry final : public UserRegistry {
 public:
  Status setValues(std::string_view key, std::span<const RegistryValue>) override {
    return fail("write registry " + std::string(key) + ": this system has no registry");
  }
  Result<std::optional<std::string>> readText(std::string_view, std::string_view) override { return std::nullopt; }
  Status removeKey(std::string_view) override { return {}; }
};

}  // namespace

UserRegistry& realUserRegistry() {
  static NoRegistry registry;
  return registry;
}

}  // namespace vh::platform
