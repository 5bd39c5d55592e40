#pragma once
// What a kept, partly downloaded update.zip is part of, so that a later start asks only for the
// rest, and only of the same archive. It sits beside update.zip in the staging folder:
//
//   vanterholme download record 1
//   sha256	<64 lower-case hex digits>   the manifest's digest of the whole archive
//   size	<decimal>                      the manifest's size_bytes
//   etag	<the server's strong ETag>     or "last-modified	<its HTTP date>", or neither
//   end
//
// Fields are separated by one tab and every line ends in a line feed. Anything else, or a
// record that cannot be read, is no record: the download starts from the first byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"

namespace vh::update {

struct DownloadRecord {
  std::string sha256;  // lower-case hex
  std::uint64_t size = 0;
  // The validator that If-Range sends back; empty when the server gave none fit for it.
  enum class Validator { none, etag, lastModified };
  Validator validatorKind = Validator::none;
  std::string validator;
};

// The record beside `stagedPath`: "download-record" in the same folder.
std::string downloadRecordPath(std::string_view stagedPath);

// The record's text, or nullopt when a field cannot be written as one line (a validator with
// a control character, a digest that is not 64 hex digits): such a download is not resumed.
std::optional<std::string> formatDownloadRecord(const DownloadRecord& record);
std::optional<DownloadRecord> parseDownloadRecord(std::string_view text);

// The record beside `stagedPath`; nullopt when there is none or it does not read as one.
std::optional<DownloadRecord> readDownloadRecord(std::string_view stagedPath, platform::FileSystem& files);
// Writes it beside `stagedPath`. Not flushed: a record lost to a power cut only costs the
// kept bytes, and one cut short does not parse.
Status writeDownloadRecord(std::string_view stagedPath, const DownloadRecord& record, platform::FileSystem& files);

}  // namespace vh::update
