// SPDX-License-Identifier: MIT
// Benchmarks of the time-stamped text writer, each beside a floor measured
// in the same run: the least a program must do to get the same guarantee
// from the kernel.
//
// - Durable calls against a floor that takes the same durable steps with a
//   folder it keeps open: create an unnamed file, write, fsync, link it
//   under a name, fsync the folder.
// - Calls with durable off against a bare open/write/close of a new file.
// - The 10th and the 1000th text of one second, in a process that stored
//   the ones before (and in a fresh process that finds them taken).
// - Texts of one second round-robin into 1, 64, 65 and 500 folders.
// - The first text of a second into each of 1, 64, 65, 500, 10,000 and
//   100,000 folders.
// - 100,000 texts of one second into one folder: every one must be stored.
//
// Folders live under TMPDIR (or /tmp): the figures are that file system's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "median_reporter.h"
#include "textout/timestamped_text.h"
#include "textout/writer_internals.h"

namespace {

namespace fs = std::filesystem;

const char* const sampleText = "teapot-viewer benchmark: one line of text\n";

std::string makeTempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/textout-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

void removeFolder(const std::string& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

TimestampedTextOptions notDurable() {
  TimestampedTextOptions options;
  options.durable = false;
  return options;
}

// Each call makes a new file and the file is removed at once, in the writer's
// benchmarks and in their floors alike: the writer then always finds its
// first name free (or the next after the one it used), and the folder stays
// the same size however many calls the benchmark makes.
void writerCalls(benchmark::State& state, const TimestampedTextOptions& options) {
  const std::string folder = makeTempFolder();
  for (auto _ : state) {
    const TimestampedTextResult result = writeTimestampedText(folder.c_str(), sampleText, options);
    if (!result) {
      state.SkipWithError(result.error.message().c_str());
      break;
    }
    ::unlink(result.path.c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  removeFolder(folder);
}

// The durable benchmarks first flush what the others left unwritten (100,000
// files made and removed, say): otherwise their first fsyncs pay for it, and
// whichever ran next would look slower.
void BM_WriterDurable(benchmark::State& state) {
  ::sync();
  writerCalls(state, TimestampedTextOptions{});
}
void BM_WriterNotDurable(benchmark::State& state) { writerCalls(state, notDurable()); }

// The durable floor: the same steps the writer must take for a text that is
// whole and lasting, with the folder opened once for the whole run and the
// name a counter.
void BM_DurableFloor(benchmark::State& state) {
  ::sync();
  const std::string folder = makeTempFolder();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::size_t size = std::strlen(sampleText);
  char name[64];
  char procPath[64];
  long counter = 0;
  for (auto _ : state) {
    std::snprintf(name, sizeof name, "%ld.txt", ++counter);
    const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (fd < 0 || ::write(fd, sampleText, size) != static_cast<ssize_t>(size) || ::fsync(fd) != 0 ||
        ::linkat(AT_FDCWD, procPath, dir, name, AT_SYMLINK_FOLLOW) != 0 || ::fsync(dir) != 0 ||
        ::close(fd) != 0) {
      state.SkipWithError(std::strerror(errno));
      break;
    }
    ::unlinkat(dir, name, 0);
  }
  ::close(dir);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  removeFolder(folder);
}

// The floor with durable off: a new file created exclusively under a
// counter name, the same bytes written, closed.
void BM_OpenWriteCloseFloor(benchmark::State& state) {
  const std::string folder = makeTempFolder();
  const std::size_t size = std::strlen(sampleText);
  char path[4096];
  long counter = 0;
  for (auto _ : state) {
    std::snprintf(path, sizeof path, "%s/%ld.txt", folder.c_str(), ++counter);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, sampleText, size) != static_cast<ssize_t>(size) || ::close(fd) != 0) {
      state.SkipWithError(std::strerror(errno));
      break;
    }
    ::unlink(path);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  removeFolder(folder);
}

std::tm fixedSecond() {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 3;
  when.tm_hour = 9;
  when.tm_min = 5;
  when.tm_sec = 7;
  return when;
}

std::error_code fixedClock(std::tm& out) {
  out = fixedSecond();
  return {};
}

// The k-th text of one second, with the k - 1 before it stored by this
// process (range(1) == 1) or by another one (0: the process has no memory of
// them and must search). Only the k-th call is timed, by hand, since pausing
// the benchmark's own timers costs more than the call; its file is removed
// again so that every iteration meets the same folder.
void BM_KthTextOfASecond(benchmark::State& state) {
  const auto k = static_cast<std::uint64_t>(state.range(0));
  const bool sameProcess = state.range(1) == 1;
  const std::string folder = makeTempFolder();
  textout::detail::forgetUsedSuffixes();
  for (std::uint64_t i = 1; i < k; ++i) {
    textout::detail::writeTimestampedTextWith(fixedClock, folder.c_str(), sampleText, notDurable());
  }
  for (auto _ : state) {
    if (!sameProcess) {
      textout::detail::forgetUsedSuffixes();
    }
    const auto start = std::chrono::steady_clock::now();
    const TimestampedTextResult result = textout::detail::writeTimestampedTextWith(
        fixedClock, folder.c_str(), sampleText, notDurable());
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!result) {
      state.SkipWithError(result.error.message().c_str());
      break;
    }
    ::unlink(result.path.c_str());
    if (sameProcess && k > 1) {
      // As if this process had stored the k - 1 texts just now: it finds
      // the hole left at k - 1 and remembers that suffix.
      textout::detail::forgetUsedSuffixes();
      const std::string last =
          folder + "/" + textout::detail::timestampedFileName(fixedSecond(), k - 1);
      ::unlink(last.c_str());
      textout::detail::writeTimestampedTextWith(fixedClock, folder.c_str(), sampleText,
                                                notDurable());
    }
  }
  removeFolder(folder);
}

// 100,000 texts of one second into one folder, none lost: each call must
// succeed, and the folder must hold 100,000 files afterwards.
void BM_HundredThousandTextsOfOneSecond(benchmark::State& state) {
  constexpr long kTexts = 100000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string folder = makeTempFolder();
    textout::detail::forgetUsedSuffixes();
    state.ResumeTiming();
    long failed = 0;
    for (long i = 0; i < kTexts; ++i) {
      if (!textout::detail::writeTimestampedTextWith(fixedClock, folder.c_str(), sampleText,
                                                     notDurable())) {
        ++failed;
      }
    }
    state.PauseTiming();
    long stored = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
      ++stored;
    }
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["stored"] = static_cast<double>(stored);
    if (failed != 0 || stored != kTexts) {
      state.SkipWithError("texts were lost");
    }
    removeFolder(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kTexts);
}

// Texts of one second stored round-robin into range(0) folders, where they
// pile up as they would in a real process: with every folder of the second
// remembered, each call names its text at the first try, so the cost per
// call is the same for 1 folder as for 500; a folder forgotten would cost a
// search over the texts already there.
void BM_ManyFoldersRoundRobin(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::string base = makeTempFolder();
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < count; ++i) {
    folders.push_back(base + "/" + std::to_string(i));
    fs::create_directory(folders.back());  // made before, so that no call makes one
  }
  textout::detail::forgetUsedSuffixes();
  std::size_t next = 0;
  for (auto _ : state) {
    const TimestampedTextResult result = textout::detail::writeTimestampedTextWith(
        fixedClock, folders[next].c_str(), sampleText, notDurable());
    if (!result) {
      state.SkipWithError(result.error.message().c_str());
      break;
    }
    next = (next + 1) % count;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  removeFolder(base);
}

// The first text of a second into each of range(0) folders, one after
// another: the process remembers every folder it wrote in the second, so
// the last first call of a round finds range(0) - 1 folders remembered.
// Each round is a new second, which forgets the last one's folders; each
// text is removed at once, so that every folder stays empty. Only the call
// is timed.
void BM_FirstCallIntoFolders(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::string base = makeTempFolder();
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < count; ++i) {
    folders.push_back(base + "/" + std::to_string(i));
    fs::create_directory(folders.back());  // made before, so that no call makes one
  }
  textout::detail::forgetUsedSuffixes();
  std::tm second = fixedSecond();
  const textout::detail::LocalClock clock = [&second](std::tm& out) {
    out = second;
    return std::error_code();
  };
  std::size_t next = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const TimestampedTextResult result = textout::detail::writeTimestampedTextWith(
        clock, folders[next].c_str(), sampleText, notDurable());
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!result) {
      state.SkipWithError(result.error.message().c_str());
      break;
    }
    ::unlink(result.path.c_str());
    if (++next == count) {
      next = 0;
      second.tm_sec = (second.tm_sec + 1) % 60;  // a new second: every folder is new to it
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  removeFolder(base);
}

constexpr benchmark::TimeUnit us = benchmark::kMicrosecond;

BENCHMARK(BM_WriterDurable)->Unit(us);
BENCHMARK(BM_DurableFloor)->Unit(us);
BENCHMARK(BM_WriterNotDurable)->Unit(us);
BENCHMARK(BM_OpenWriteCloseFloor)->Unit(us);
BENCHMARK(BM_KthTextOfASecond)
    ->Args({10, 1})
    ->Args({1000, 1})
    ->Args({10, 0})
    ->Args({1000, 0})
    ->UseManualTime()
    ->Unit(us);
BENCHMARK(BM_ManyFoldersRoundRobin)->Arg(1)->Arg(64)->Arg(65)->Arg(500)->Unit(us);
BENCHMARK(BM_FirstCallIntoFolders)
    ->Arg(1)
    ->Arg(64)
    ->Arg(65)
    ->Arg(500)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(us);
BENCHMARK(BM_HundredThousandTextsOfOneSecond)->Unit(benchmark::kMillisecond)->Iterations(1);

void printRatios(const bench::MedianReporter& r) {
  std::printf("\nRatios (median times)\n");
  std::printf("  durable writer calls/s / durable floor      %6.3f  (target >= 0.9)\n",
              r.time("BM_DurableFloor") / r.time("BM_WriterDurable"));
  std::printf("  not durable calls/s / open-write-close      %6.3f  (target >= 0.8)\n",
              r.time("BM_OpenWriteCloseFloor") / r.time("BM_WriterNotDurable"));
  std::printf("  1000th / 10th text of a second, same proc.  %6.3f  (target <= 1.5)\n",
              r.time("BM_KthTextOfASecond/1000/1") / r.time("BM_KthTextOfASecond/10/1"));
  std::printf("  1000th / 10th text of a second, new proc.   %6.3f  (target <= 1.5)\n",
              r.time("BM_KthTextOfASecond/1000/0") / r.time("BM_KthTextOfASecond/10/0"));
  std::printf("  500 / 1 folders round-robin, per call       %6.3f  (target <= 1.1)\n",
              r.time("BM_ManyFoldersRoundRobin/500") / r.time("BM_ManyFoldersRoundRobin/1"));
  std::printf("  65 / 64 folders round-robin, per call       %6.3f  (target <= 1.1)\n",
              r.time("BM_ManyFoldersRoundRobin/65") / r.time("BM_ManyFoldersRoundRobin/64"));
  std::printf("  first call, 100,000 / 1 folders              %6.3f  (target <= 1.1)\n",
              r.time("BM_FirstCallIntoFolders/100000") / r.time("BM_FirstCallIntoFolders/1"));
  std::printf("  100,000 texts of one second: %.0f stored, %.0f failed, %.0f calls/s\n",
              r.counter("BM_HundredThousandTextsOfOneSecond", "stored"),
              r.counter("BM_HundredThousandTextsOfOneSecond", "failed"),
              1e11 / r.time("BM_HundredThousandTextsOfOneSecond"));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
