#pragma once
// Where an archive's bytes come from, and the reader of one entry's data over them (internal
// to lib/zip: the directory reader finds entries, the entry reader inflates and checks them).

#include <cstdint>
#include <memory>
#include <span>

#include "core/error.h"
#include "zip/zip_reader.h"

namespace vh::zip {

// Where the archive's bytes come from. Every range is checked against `size` before it is
// read, so a lying header can never make us read (or allocate) past the real end.
struct Archive::Source {
  virtual ~Source() = default;
  // Exactly out.size() bytes at `offset`.
  virtual Status readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // The whole archive when it lies in memory (read in place), else empty.
  virtual std::span<const std::uint8_t> memory() const { return {}; }

  std::uint64_t size = 0;
  // Start of the central directory: every entry's header and data lie before it.
  std::uint64_t entriesEnd = 0;
};

// Reads the data of `entry`, which starts at `dataStart`: copied or inflated, its size and
// CRC-32 checked against what the central directory declared.
Result<std::unique_ptr<EntryReader>> openEntryData(Archive::Source& source, const Entry& entry,
                                                   std::uint64_t dataStart);

}  // namespace vh::zip
