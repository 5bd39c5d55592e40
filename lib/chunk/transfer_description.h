#pragma once
// A release described for transfer: for each file, the chunk index that says how to build it
// (chunk_index.h). The full description names every file of the release; the changes
// description names only the files that are new or differ from the release named by `from`,
// so that a player on that release fetches neither the full description nor an index of a file
// it already has. Both are named by their digest and pinned through the signed manifest.
//
// Web layout, relative to the folder the description is in:
//   indexes/SHA256.idx    a chunk index, SHA256 its digest
//   packs/SHA256.pack     a pack: chunk frames back to back, SHA256 its digest
//
// The text, UTF-8, one record a line, fields separated by one tab, each line ending in a
// line feed:
//
//   vanterholme transfer 1
//   from<TAB>VERSION                                               (changes description only)
//   file<TAB>SHA256<TAB>SIZE<TAB>INDEX-SHA256<TAB>INDEX-SIZE<TAB>PATH
//   end
//
// SHA256 and SIZE are the file's, as in the signed file list, which the reader checks them
// against; records are sorted by PATH's bytes, each PATH once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vh::chunk {

// A million files take about 200 MB; a release of 100,000 files takes about 20 MB.
inline constexpr std::uint64_t maxDescriptionSize = std::uint64_t{64} << 20;

struct DescribedFile {
  std::string path;
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
  std::string indexSha256;
  std::uint64_t indexSize = 0;

  bool operator==(const DescribedFile&) const = default;
};

struct TransferDescription {
  std::optional<std::string> from;   // a changes description: the release it starts from
  std::vector<DescribedFile> files;  // sorted by path

  bool operator==(const TransferDescription&) const = default;
};

std::string formatTransferDescription(const TransferDescription& description);

// Reads a description strictly; an error names the line ("transfer description, line N: ...").
Result<TransferDescription> parseTransferDescription(std::string_view text);

// Where a description's index and pack lie, relative to the description's folder.
std::string indexWebPath(std::string_view sha256);
std::string packWebPath(std::string_view sha256);

}  // namespace vh::chunk
