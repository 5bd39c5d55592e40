#pragma once
// One-time libgcrypt set-up shared by the hash and signature code. Internal to lib/crypto.

namespace vh::crypto::detail {

// Initialises libgcrypt on first use, from any thread. False when the linked library is
// older than the headers we were built with; every caller then fails closed.
bool gcryptReady();

}  // namespace vh::crypto::detail
