// Whole-file helpers, the same on every system: they only use File.

#include <algorithm>

#include "platform/platform.h"

namespace vh::platform {

Result<std::vector<std::uint8_t>> readFile(std::string_view path) {
  auto file = File::openRead(path);
  if (!file) return fail(file.error());
  // The size is only a hint (the file may grow meanwhile); one byte more lets the end of
  // file show without growing the buffer.
  std::size_t capacity = 64 * 1024;
  if (auto size = file->size(); size && *size < (std::uint64_t{1} << 30)) {
    capacity = std::max(capacity, static_cast<std::size_t>(*size) + 1);
  }
  std::vector<std::uint8_t> data(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
    auto n = file->read(std::span(data).subspan(used));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    used += *n;
  }
  data.resize(used);
  return data;
}

Status writeFile(std::string_view path, std::span<const std::uint8_t> data, unsigned mode) {
  auto file = File::create(path, File::Access::writeOnly, mode);
  if (!file) return fail(file.error());
  if (auto written = file->write(data); !written) return written;
  return file->close();
}

}  // namespace vh::platform
