#pragma once
// The installer's payload: one ZIP archive whose first bytes follow the program's own (after
// its last section, inside what its Authenticode signature hashes, never mapped at start) and
// whose rest, for a game larger than a signed program may be, runs on in data files beside the
// program. It is read from those files as it is extracted, never whole.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "extract.h"
#include "platform/file_system.h"
#include "zip/zip_reader.h"

namespace vh::installer {

// A data file as the build made it: found beside the program by this name, whatever the
// program is called, and believed only when its size and SHA-256 are these.
struct DataFile {
  const char* name;
  std::uint64_t size;
  const char* sha256;  // 64 lower-case hex digits
};

struct PayloadLayout {
  // The archive's bytes in the program, which ends with them padded to a multiple of 8 (then,
  // when signed, the certificate table).
  std::uint64_t inProgram = 0;
  std::span<const DataFile> dataFiles;  // the bytes after those, in order
};

// The layout this program was built with (the program's own, payload_built.cpp).
PayloadLayout builtLayout();

// The offset where the program file's payload part ends: the start of the certificate table
// when the program is signed, else the file's size. An error when the file is not a PE
// program or its table lies outside it.
Result<std::uint64_t> payloadEnd(platform::File& program);

// The payload of the program at `programPath` as the archive it is, every data file first
// checked whole (present, its size, its digest) so that a missing, short or foreign one is the
// error, in words a player reads and naming it, before a byte of the game is written. The
// files stay open, and are read through `files`, while the archive lives. A check reads each
// data file whole, which takes a while for a large game: `progressFn` (when not null) is told
// at position 4, where the extraction starts, the file and the share of all data files checked.
Result<zip::Archive> openPayload(platform::FileSystem& files, std::string_view programPath, const PayloadLayout& layout,
                                 const ProgressFn& progressFn);

}  // namespace vh::installer
