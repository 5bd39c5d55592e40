#include <windows.h>

#include "core/text.h"
#include "platform/handle.h"
#include "platform/registry.h"
#include "platform/system_call.h"

namespace vh::platform {
namespace {

// The registry functions live in advapi32.dll, which the installer must not import when it
// loads (its image imports only KERNEL32.dll and msvcrt.dll): each is bound by its exact name
// at its first call, from the system directory only, never from the folder the program was
// started from.
void* advapi32(const char* name) {
  HMODULE library = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return library == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(library, name));
}

// An unbound function answers ERROR_PROC_NOT_FOUND, which reaches the caller as a failed call.
#define VH_ADVAPI32(name)                                         \
  template <class... Args>                                        \
  LSTATUS call##name(Args... args) {                              \
    static void* const address = advapi32(#name);                 \
    if (address == nullptr) return ERROR_PROC_NOT_FOUND;          \
    return reinterpret_cast<decltype(&::name)>(address)(args...); \
  }
VH_ADVAPI32(RegCreateKeyExW)
VH_ADVAPI32(RegOpenKeyExW)
VH_ADVAPI32(RegSetValueExW)
VH_ADVAPI32(RegQueryValueExW)
VH_ADVAPI32(RegDeleteTreeW)
VH_ADVAPI32(RegCloseKey)
#undef VH_ADVAPI32

struct KeyTraits {
  using Native = HKEY;
  static Native invalid() { return nullptr; }
  static void close(Native key) { (void)callRegCloseKey(key); }
};
using Key = UniqueHandle<KeyTraits>;

std::wstring wide(std::string_view text) {
  const std::u16string converted = utf8ToUtf16(text);
  return std::wstring(converted.begin(), converted.end());
}

Error registryError(std::string_view op, std::string_view key, std::string_view name, LSTATUS code) {
  std::string where(key);
  if (!name.empty()) where += "\\" + std::string(name);
  return Error(std::string(op) + " registry " + where + ": " + systemText(static_cast<unsigned long>(code)));
}

Status noNul(std::string_view op, std::string_view key, std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return {};
  return fail(std::string(op) + " registry " + std::string(key) + ": a name or text holds a NUL character");
}

Status setValue(HKEY key, std::string_view keyPath, const RegistryValue& value) {
  const std::wstring name = wide(value.name);
  LSTATUS code = ERROR_SUCCESS;
  if (const auto* text = std::get_if<std::string>(&value.data)) {
    const std::wstring data = wide(*text);
    code = callRegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  } else {
    const DWORD number = std::get<std::uint32_t>(value.data);
    code = callRegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                              static_cast<DWORD>(sizeof number));
  }
  if (code != ERROR_SUCCESS) return fail(registryError("write", keyPath, value.name, code));
  return {};
}

class RealUserRegistry final : public UserRegistry {
 public:
  Status setValues(std::string_view keyPath, std::span<const RegistryValue> values) override {
    // Every text is checked before the key is made, so a refused write leaves nothing behind.
    VH_TRY(noNul("write", keyPath, keyPath));
    for (const auto& value : values) {
      VH_TRY(noNul("write", keyPath, value.name));
      if (const auto* text = std::get_if<std::string>(&value.data)) VH_TRY(noNul("write", keyPath, *text));
    }
    HKEY opened = nullptr;
    const LSTATUS code = callRegCreateKeyExW(HKEY_CURRENT_USER, wide(keyPath).c_str(), 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &opened, nullptr);
    if (code != ERROR_SUCCESS) return fail(registryError("write", keyPath, "", code));
    Key key(opened);
    for (const auto& value : values) VH_TRY(setValue(key.get(), keyPath, value));
    return {};
  }

  Result<std::optional<std::string>> readText(std::string_view keyPath, std::string_view name) override {
    VH_TRY(noNul("read", keyPath, keyPath));
    VH_TRY(noNul("read", keyPath, name));
    HKEY opened = nullptr;
    LSTATUS code = callRegOpenKeyExW(HKEY_CURRENT_USER, wide(keyPath).c_str(), 0, KEY_QUERY_VALUE, &opened);
    if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (code != ERROR_SUCCESS) return fail(registryError("read", keyPath, "", code));
    Key key(opened);
    const std::wstring valueName = wide(name);
    // A value's size first, then the value: our values are short, and one that grows between
    // the two calls is read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      DWORD type = 0, size = 0;
      code = callRegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &size);
      if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
      if (code != ERROR_SUCCESS) return fail(registryError("read", keyPath, name, code));
      if (type != REG_SZ)
        return fail("read registry " + std::string(keyPath) + "\\" + std::string(name) + ": not text");
      std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
      DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
      code = callRegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                                  &got);
      if (code == ERROR_MORE_DATA) continue;
      if (code != ERROR_SUCCESS) return fail(registryError("read", keyPath, name, code));
      data.resize(got / sizeof(wchar_t));
      // A stored text may or may not end in its NUL.
      while (!data.empty() && data.back() == L'\0') data.pop_back();
      return utf16ToUtf8(std::u16string(data.begin(), data.end()));
    }
    return fail("read registry " + std::string(keyPath) + "\\" + std::string(name) + ": it keeps changing");
  }

  Status removeKey(std::string_view keyPath) override {
    VH_TRY(noNul("remove", keyPath, keyPath));
    const LSTATUS code = callRegDeleteTreeW(HKEY_CURRENT_USER, wide(keyPath).c_str());
    // Given a subkey's name, RegDeleteTreeW removes the subkey itself with everything below.
    if (code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND) return {};
    return fail(registryError("remove", keyPath, "", code));
  }
};

}  // namespace

UserRegistry& realUserRegistry() {
  static RealUserRegistry registry;
  return registry;
}

}  // namespace vh::platform
