// Microbenchmarks of the launcher's per-start work: the signature check and the manifest
// reading of a 4 KB manifest, and the digest's throughput; the console progress line's cost per
// received piece (a throttle check) and per line drawn (its text).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/progress.h"
#include "core/text.h"
#include "crypto/crypto.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace {

std::vector<std::uint8_t> manifest4k() {
  std::string text = R"({"version":"0.9.1","release_date":"2026-12-15","changelog":[)";
  for (int i = 0; text.size() < 3800; ++i)
    text += (i ? "," : "") + std::string("\"fixed issue number ") + std::to_string(i) + "\"";
  text += R"(],"windows":{"status":"available","url":"/downloads/vanterholme-0.9.1.zip",)"
          R"("sha256":"eca87047ec5e5e515af955527baa02947985446855835c3f36663d29d66c560b","size_bytes":200516}})";
  return {text.begin(), text.end()};
}

void BM_VerifySignature(benchmark::State& state) {
  auto pair = vh::crypto::ed25519Generate();
  auto message = manifest4k();
  auto signature = vh::crypto::ed25519Sign(pair->secret, message);
  const std::string key = vh::encodeHex(pair->publicKey), sig = vh::encodeHex(*signature);
  for (auto _ : state) benchmark::DoNotOptimize(vh::update::verifyEd25519Signature(key, message, sig));
}
BENCHMARK(BM_VerifySignature)->Unit(benchmark::kMicrosecond);

void BM_ParseManifest(benchmark::State& state) {
  auto message = manifest4k();
  for (auto _ : state) benchmark::DoNotOptimize(vh::update::parseManifest(message));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_ParseManifest)->Unit(benchmark::kMicrosecond);

void BM_Sha256(benchmark::State& state) {
  std::vector<std::uint8_t> piece(64 * 1024, 0x5A);
  vh::crypto::Sha256 digest;
  for (auto _ : state) digest.update(piece);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * piece.size()));
}
BENCHMARK(BM_Sha256);

}  // namespace

// What every 64 KiB piece of a download costs a console that shows progress: a clock read and
// a comparison, the line itself being drawn at most ten times a second.
void BM_ProgressThrottlePerPiece(benchmark::State& state) {
  vh::ProgressThrottle throttle;
  for (auto _ : state) benchmark::DoNotOptimize(throttle.admit(vh::ProgressThrottle::Clock::now()));
}
BENCHMARK(BM_ProgressThrottlePerPiece);

void BM_ProgressLineText(benchmark::State& state) {
  const vh::TransferProgress progress{123'456'789, 1'000'000'000, 12.5};
  for (auto _ : state) benchmark::DoNotOptimize(vh::formatTransferLine("[launcher] downloading", progress, 80));
}
BENCHMARK(BM_ProgressLineText);

void BM_ProgressExtractLineChineseName(benchmark::State& state) {
  std::string name;
  for (int i = 0; i < 40; ++i) name += "数据/地图";
  for (auto _ : state) benchmark::DoNotOptimize(vh::formatCountLine("[launcher] extracting", 1234, 20000, name, 80));
}
BENCHMARK(BM_ProgressExtractLineChineseName);

// One entry of real x86-64 code (Wine's DLLs, as the payload holds) decoded whole into a
// reused buffer (1), into a fresh one each time (2: what reuse saves, the first touch of every
// page), or streamed through zlib in the walker's 256 KiB pieces (0). Arguments: size, mode.
std::vector<std::uint8_t> codeBytes(std::size_t size) {
  std::vector<std::uint8_t> out;
  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", ec)) {
    if (out.size() >= size) break;
    if (FILE* f = std::fopen(file.path().c_str(), "rb")) {
      std::vector<std::uint8_t> piece(1 << 20);
      for (std::size_t n; out.size() < size && (n = std::fread(piece.data(), 1, piece.size(), f)) > 0;) {
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
      }
      std::fclose(f);
    }
  }
  for (std::size_t i = out.size(); i < size; ++i) out.push_back(static_cast<std::uint8_t>(i * 31 % 251));
  out.resize(size);
  return out;
}

void BM_DecodeEntry(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto mode = state.range(1);
  vh::zip::Writer writer;
  (void)writer.addFile("entry.bin", codeBytes(size));
  const auto zip = writer.finish().value();
  auto archive = vh::zip::Archive::openMemory(zip).value();
  vh::zip::DecodeScratch scratch;
  std::vector<std::uint8_t> buffer(262144);
  for (auto _ : state) {
    auto reader = archive.open(archive.entries()[0]).value();
    if (mode == 2) {
      vh::zip::DecodeScratch fresh;
      benchmark::DoNotOptimize(reader->readWhole(fresh).value().data());
    } else if (mode == 1) {
      benchmark::DoNotOptimize(reader->readWhole(scratch).value().data());
    } else {
      while (reader->read(buffer).value() != 0) benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecodeEntry)
    ->ArgsProduct({{256 << 10, 1 << 20, 4 << 20, 8 << 20, 16 << 20, 64 << 20}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
