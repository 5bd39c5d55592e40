/*
 * Writes and reads the line-based text of a transfer description, and builds the relative paths of
 * the indexes and packs. The reader splits the text into lines, checks the first, takes an
 * optional "from" line and then file records until "end", and returns an error at the first line
 * that breaks a rule. The writer checks nothing, so its input must already keep the reader's
 * rules.
 */
#include "chunk/transfer_description.h"

#include "chunk/chunk_index.h"
#include "core/text.h"

namespace vh::chunk {
namespace {

constexpr std::string_view header = "vanterholme transfer 1";

// Refuses tabs and line feeds, which would break up a record. The cast keeps UTF-8 bytes from 0x80
// up from looking negative, and so below 0x20, where char is signed.
bool isPlainText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

// Files are written in the order given, so they must already be sorted by path with none repeated.
std::string formatTransferDescription(const TransferDescription& description) {
  std::string text(header);
  text += '\n';
  if (description.from) text += "from\t" + *description.from + "\n";
  for (const auto& f : description.files) {
    text += "file\t" + f.sha256 + "\t" + std::to_string(f.size) + "\t" + f.indexSha256 + "\t" +
            std::to_string(f.indexSize) + "\t" + f.path + "\n";
  }
  return text + "end\n";
}

Result<TransferDescription> parseTransferDescription(std::string_view text) {
  auto lines = splitEndedLines(text);
  if (!lines || lines->empty() || (*lines)[0] != header) {
    return fail("not a transfer description (its first line is not \"" + std::string(header) + "\")");
  }
  auto bad = [](std::size_t line, std::string_view why) {
    return fail("transfer description, line " + std::to_string(line) + ": " + std::string(why));
  };
  TransferDescription description;
  // Counts from 0 while messages count lines from 1, hence the i + 1 in the errors below.
  std::size_t i = 1;
  // Looked for only here, so a second "from" line reaches the loop and is refused as a file
  // record.
  if (i < lines->size() && (*lines)[i].starts_with("from\t")) {
    const std::string_view version = (*lines)[i].substr(5);
    if (!isPlainText(version)) return bad(i + 1, "the release it starts from is not named");
    description.from = std::string(version);
    ++i;
  }
  for (; i < lines->size(); ++i) {
    const std::string_view line = (*lines)[i];
    if (line == "end") {
      if (i + 1 != lines->size()) return bad(i + 2, "text after \"end\"");
      return description;
    }
    const auto fields = splitFields(line, '\t');
    // A tab within a path would give a seventh field, so it is refused here too.
    if (fields.size() != 6 || fields[0] != "file") return bad(i + 1, "not a file record");
    const auto size = parseCanonicalDecimal(fields[2]);
    const auto indexSize = parseCanonicalDecimal(fields[4]);
    if (!isLowerHex(fields[1], 64) || !isLowerHex(fields[3], 64)) return bad(i + 1, "a digest is not 64 hex digits");
    if (!size || !indexSize) return bad(i + 1, "a size is not a decimal count");
    if (*indexSize > maxChunkIndexSize) return bad(i + 1, "the chunk index is larger than a launcher reads");
    if (!isPlainText(fields[5])) return bad(i + 1, "the path is empty or holds a control character");
    // Comparing with the previous path alone finds both faults: "b" then "a" is out of order, and
    // "a" then "a" is equal.
    if (!description.files.empty() && description.files.back().path >= fields[5]) {
      return bad(i + 1, "paths are not in order, or one is given twice");
    }
    description.files.push_back(
        {std::string(fields[5]), std::string(fields[1]), *size, std::string(fields[3]), *indexSize});
  }
  // Reached only when the lines run out before "end"; the number given is that of the last line
  // present.
  return bad(lines->size(), "no \"end\": the description is cut short");
}

std::string indexWebPath(std::string_view sha256) { return "indexes/" + std::string(sha256) + ".idx"; }
std::string packWebPath(std::string_view sha256) { return "packs/" + std::string(sha256) + ".pack"; }

}  // namespace vh::chunk
