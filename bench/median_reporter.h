// SPDX-License-Identifier: MIT
// A console reporter that also keeps each benchmark's time per iteration
// (the median when repeated) and its counters, so that a program can print
// ratios between benchmarks once all have run.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        continue;
      }
      const std::string name = run.run_name.function_name + argumentsOf(run);
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // A repeated benchmark's median comes after its repetitions and wins.
      if (median || (run.run_type == Run::RT_Iteration && !medianSeen_[name])) {
        times_[name] = toMicroseconds(run.GetAdjustedRealTime(), run.time_unit);
        for (const auto& [counter, value] : run.counters) {
          counters_[name][counter] = value.value;
        }
        medianSeen_[name] = medianSeen_[name] || median;
      }
    }
  }

  // Microseconds per iteration of a benchmark ("BM_Name", or "BM_Name/arg"
  // for one with arguments); NaN if it did not run.
  double time(const std::string& name) const {
    const auto found = times_.find(name);
    return found == times_.end() ? NAN : found->second;
  }

  double counter(const std::string& name, const std::string& which) const {
    const auto found = counters_.find(name);
    if (found == counters_.end()) {
      return NAN;
    }
    const auto value = found->second.find(which);
    return value == found->second.end() ? NAN : value->second;
  }

 private:
  static std::string argumentsOf(const Run& run) {
    return run.run_name.args.empty() ? std::string() : "/" + run.run_name.args;
  }

  static double toMicroseconds(double value, benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return value / 1e3;
      case benchmark::kMicrosecond:
        return value;
      case benchmark::kMillisecond:
        return value * 1e3;
      case benchmark::kSecond:
        return value * 1e6;
    }
    return value;
  }

  std::map<std::string, double> times_;
  std::map<std::string, std::map<std::string, double>> counters_;
  std::map<std::string, bool> medianSeen_;
};

}  // namespace bench
