// The update plan of a large game: 100,000 listed files in 1,000 folders, of which the new
// version changes 5 % (in the archive), deletes 5 % and adds 5 %; the install answers from
// memory, so the figures are the plan's own work (reading both lists and matching them under
// Windows' letter case). Peak memory is the process's, after the run.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "install/file_list.h"
#include "install/install_plan.h"

namespace {

using vh::install::ArchiveFile;
using vh::install::FileList;

constexpr int fileCount = 100'000;

std::string digestOf(int i, int version) {
  char text[65];
  std::snprintf(text, sizeof text, "%016x%016x%016x%016x", i, version, i * 7, i ^ 0x5a5a);
  return text;
}

std::string pathOf(int i) { return "data/folder-" + std::to_string(i % 1000) + "/file-" + std::to_string(i) + ".pak"; }

struct Versions {
  std::string oldText, newText;
  std::vector<ArchiveFile> archive;
};

Versions makeVersions() {
  FileList before, after;
  std::vector<ArchiveFile> archive;
  for (int i = 0; i < fileCount; ++i) {
    before.files.push_back({pathOf(i), 1000, digestOf(i, 1)});
    if (i % 20 == 1) continue;  // deleted
    const bool changed = i % 20 == 2;
    after.files.push_back({pathOf(i), 1000, digestOf(i, changed ? 2 : 1)});
    if (changed) archive.push_back({pathOf(i), 1000});
  }
  for (int i = fileCount; i < fileCount + fileCount / 20; ++i) {
    after.files.push_back({pathOf(i), 1000, digestOf(i, 2)});
    archive.push_back({pathOf(i), 1000});
  }
  return {formatFileList(before), formatFileList(after), std::move(archive)};
}

// Every file of the old version is there.
class InMemoryInstall : public vh::install::InstallView {
 public:
  explicit InMemoryInstall(const FileList& list) {
    for (const auto& file : list.files) files_.emplace(file.path, file.size);
  }
  std::optional<Found> stat(std::string_view relative) const override {
    auto found = files_.find(std::string(relative));
    if (found == files_.end()) return std::nullopt;
    return Found{false, found->second};
  }
  std::vector<std::string> filesBelow(std::string_view) const override { return {}; }

 private:
  std::unordered_map<std::string, std::uint64_t> files_;
};

double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ParseFileList(benchmark::State& state) {
  const Versions versions = makeVersions();
  for (auto _ : state) benchmark::DoNotOptimize(vh::install::parseFileList(versions.newText));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * versions.newText.size()));
  state.counters["list_MB"] = static_cast<double>(versions.newText.size()) / 1e6;
}
BENCHMARK(BM_ParseFileList)->Unit(benchmark::kMillisecond);

void BM_PlanInstall(benchmark::State& state) {
  const Versions versions = makeVersions();
  const FileList before = *vh::install::parseFileList(versions.oldText);
  const FileList after = *vh::install::parseFileList(versions.newText);
  const InMemoryInstall disk(before);
  std::size_t removed = 0;
  for (auto _ : state) {
    auto plan = vh::install::planInstall({&before, &after, versions.archive, &disk});
    removed = plan.remove.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["removed"] = static_cast<double>(removed);
  state.counters["peak_rss_MiB"] = peakRssMiB();
}
BENCHMARK(BM_PlanInstall)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
