#pragma once
// What a running update tells whoever shows its progress: bytes while the archive downloads,
// files while it is extracted. Calls come on the update's own thread, as often as every piece
// of data, so a receiver that draws decides for itself how often to draw.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vh::update {

class UpdateProgress {
 public:
  virtual ~UpdateProgress() = default;
  // `received` bytes of the archive are on disk; `total` is the signed size_bytes when the
  // manifest gives one, else the length the server declared for an unencoded body, else
  // unknown. Called once with 0 when the download starts, then after every piece.
  virtual void onDownload(std::uint64_t received, std::optional<std::uint64_t> total) = 0;
  // File `current` of `total` (counting from 1; folders are not counted) is being written,
  // under its name in the archive. Called once more with current == total and no name when
  // every file is in place.
  virtual void onExtract(std::size_t current, std::size_t total, std::string_view name) = 0;
};

}  // namespace vh::update
