// Reading a 64 MiB file through the local filesystem's
// readFileAtURL:start:end:callback: path (URL parse, path resolution and the
// check that the path stays inside the root, MIME type, then the read) next
// to a plain read of the same file (open, fstat, read into a buffer of its
// size), so the overhead the filesystem adds shows as a ratio. The file is
// read once before timing, so both read from the page cache.
//
// The ratio is printed at the end of the run (medians when
// --benchmark_repetitions is given).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "plugins/files/VLMLocalFilesystem.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileBytes = 64u << 20;

struct Fixture {
  fs::path root;
  std::string path;
  std::shared_ptr<VLMLocalFilesystem> fileSystem;

  Fixture() {
    root = fs::temp_directory_path() / ("velum-files-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    root = fs::canonical(root);
    path = (root / "big.bin").string();
    std::mt19937 random(7);
    std::string bytes(kFileBytes, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    std::ofstream(path, std::ios::binary) << bytes;
    fileSystem = std::make_shared<VLMLocalFilesystem>("persistent", root.string());
  }
  ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::size_t readThroughFilesystem() {
  const auto url = VLMFilesystemURL::fileSystemURLWithString("vlmfile://localhost/persistent/big.bin");
  std::size_t got = 0;
  fixture().fileSystem->readFileAtURL(url, 0, -1, [&](std::optional<Bytes> data, const std::string&, int code) {
    if (data && code == 0) got = data->size();
  });
  return got;
}

std::size_t readPlain() {
  const int fd = ::open(fixture().path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
  Bytes data(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  benchmark::DoNotOptimize(data.data());
  return done;
}

void Read_Filesystem(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(readThroughFilesystem());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileBytes));
}

void Read_Plain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(readPlain());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileBytes));
}

BENCHMARK(Read_Filesystem)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Read_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();

std::map<std::string, double> gTimes;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const bool iteration = run.run_type == Run::RT_Iteration && run.iterations > 0;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (iteration || median) gTimes[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Both paths must read the whole file, or the ratio means nothing.
  if (readThroughFilesystem() != kFileBytes || readPlain() != kFileBytes) {
    std::fprintf(stderr, "files_bench: a read did not return the whole file\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto m = gTimes.find("Read_Filesystem");
  const auto f = gTimes.find("Read_Plain");
  if (m != gTimes.end() && f != gTimes.end() && f->second > 0) {
    const double ratio = m->second / f->second;
    std::printf("\nratio %-40s %6.2f  (target <= 1.20: %s)\n", "64 MiB read, filesystem / plain read:", ratio,
                ratio <= 1.2 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}
