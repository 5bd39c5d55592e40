/*
 * Computes SHA-256 through CNG, calling bcrypt.dll by pointers looked up at run time. Constructing
 * the first object triggers the binding; an object then owns one hash handle, which update feeds,
 * finish reads out and the destructor releases. A failure is not reported where it happens: it
 * sets failed_, after which update does nothing and finish returns 32 zero bytes.
 */
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include "crypto/system_sha256.h"

namespace vh::crypto {
namespace {

using OpenProvider = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CreateHash = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using HashData = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHash = NTSTATUS(WINAPI*)(BCRYPT_HASH_HANDLE);

// The provider's functions, bound once from the system folder; null members when it is not
// there. The algorithm handle is kept for the process: CNG's handles may be shared by threads.
struct Provider {
  CreateHash create = nullptr;
  HashData hash = nullptr;
  FinishHash finish = nullptr;
  DestroyHash destroy = nullptr;
  BCRYPT_ALG_HANDLE sha256 = nullptr;
};

// The static's initialiser runs once while other threads wait for it, so callers see only the
// finished pointers. A failed binding is kept as well and not tried again.
const Provider& provider() {
  static const Provider bound = [] {
    Provider p;
    HMODULE dll = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) return p;
    auto open =
        reinterpret_cast<OpenProvider>(reinterpret_cast<void*>(GetProcAddress(dll, "BCryptOpenAlgorithmProvider")));
    p.create = reinterpret_cast<CreateHash>(reinterpret_cast<void*>(GetProcAddress(dll, "BCryptCreateHash")));
    p.hash = reinterpret_cast<HashData>(reinterpret_cast<void*>(GetProcAddress(dll, "BCryptHashData")));
    p.finish = reinterpret_cast<FinishHash>(reinterpret_cast<void*>(GetProcAddress(dll, "BCryptFinishHash")));
    p.destroy = reinterpret_cast<DestroyHash>(reinterpret_cast<void*>(GetProcAddress(dll, "BCryptDestroyHash")));
    // A missing function or a failed open leaves sha256 null. That is the one member the
    // constructor tests, so the other pointers are called only when all of them were found.
    if (!open || !p.create || !p.hash || !p.finish || !p.destroy || open(&p.sha256, L"SHA256", nullptr, 0) != 0) {
      p.sha256 = nullptr;
    }
    return p;
  }();
  return bound;
}

}  // namespace

SystemSha256::SystemSha256() {
  const Provider& p = provider();
  BCRYPT_HASH_HANDLE hash = nullptr;
  // No object buffer: the provider keeps the hash's memory itself (Windows 7 and later).
  if (p.sha256 == nullptr || p.create(p.sha256, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
    failed_ = true;
    return;
  }
  // Stored only on success, so a non-null state_ tells the destructor there is a handle to
  // destroy.
  state_ = hash;
}

SystemSha256::~SystemSha256() {
  if (state_ != nullptr) provider().destroy(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void SystemSha256::update(std::span<const std::uint8_t> data) {
  while (!failed_ && !data.empty()) {
    // The length parameter is a 32-bit ULONG, so larger input goes in pieces of at most 1 GiB: 2.5
    // GiB takes three calls.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    if (provider().hash(static_cast<BCRYPT_HASH_HANDLE>(state_), const_cast<PUCHAR>(data.data()), piece, 0) != 0) {
      failed_ = true;
    }
    data = data.subspan(piece);
  }
}

Digest SystemSha256::finish() {
  Digest out{};
  // Testing failed_ first keeps a null or already finished handle from reaching the provider.
  if (failed_ || provider().finish(static_cast<BCRYPT_HASH_HANDLE>(state_), out.data(), out.size(), 0) != 0) {
    out.fill(0);
  }
  failed_ = true;  // spent
  return out;
}

}  // namespace vh::crypto
