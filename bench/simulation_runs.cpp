// Runs many schedules of the simulation (tests/sim) and prints, per invariant and per fault
// class, how many schedules fail. Usage: simulation_runs [schedules [first seed [threads]]].

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/sim/known_faults.hpp"
#include "tests/sim/simulation.hpp"

namespace {

using tavelin::sim::kFaultClassCount;
using tavelin::sim::kInvariantCount;

// Tallies of failing schedules, used once per thread and once for the total. The arrays indexed by
// invariant and fault class count a schedule at most once per cell, however many violations it had
// there. In the seed fields 0 means that no seed has been recorded yet; the default first seed of
// 1 leaves that value free.
struct Counts {
  std::array<std::array<std::uint64_t, kFaultClassCount>, kInvariantCount> byClass{};
  std::array<std::uint64_t, kInvariantCount> byInvariant{};
  std::array<std::uint64_t, kFaultClassCount> byFault{};
  std::array<std::uint64_t, kFaultClassCount> exampleSeed{};
  std::array<std::array<std::uint64_t, kFaultClassCount>, kInvariantCount> classSeed{};
  std::uint64_t failing = 0;
  // Counts schedules, not violations: one violation that Tolerated rejects is enough, even beside
  // tolerated ones.
  std::uint64_t unknown = 0;  // beyond the known faults: these fail the test
  std::uint64_t unknownSeed = 0;
  std::uint64_t unaskable = 0;
  std::uint64_t unordered = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // strtoull gives 0 for text that is no number; with 0 schedules each thread stops at its first
  // seed.
  const std::uint64_t schedules = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::uint64_t first = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const unsigned threads = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 8;
  // The only work queue: threads draw seeds one by one, so a slow schedule holds up only its own
  // thread and no seed runs twice.
  std::atomic<std::uint64_t> next{first};
  // Shared by the threads and guarded by the mutex until they are joined.
  Counts total;
  std::mutex mutex;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // Private to the thread, so counting needs no lock while schedules run.
      Counts mine;
      for (;;) {
        const std::uint64_t seed = next++;
        // The range is half open: with first 1 and 1000000 schedules, seed 1000000 still runs and
        // 1000001 ends the thread. Each thread draws one seed past the end, so next stops beyond
        // the range by the number of threads.
        if (seed >= first + schedules) break;
        // Called from several threads at once and outside the lock, so schedules must not share
        // unguarded state.
        const tavelin::sim::Outcome outcome = tavelin::sim::RunSchedule(seed);
        // Folds repeated violations into flags first. Violations (0,2), (0,2) and (1,2) add one
        // each to byClass[0][2] and byClass[1][2], one each to invariants 0 and 1, but only one to
        // fault 2 and one to failing. The rows may therefore add up to more than the failing
        // schedules.
        std::array<std::array<bool, kFaultClassCount>, kInvariantCount> seen{};
        bool failing = false;
        bool unknown = false;
        for (const auto& v : outcome.violations) {
          seen[static_cast<std::size_t>(v.invariant)][static_cast<std::size_t>(v.fault)] = true;
          failing = true;
          unknown = unknown || !tavelin::sim::Tolerated(v.fault);
        }
        mine.unknown += unknown;
        if (unknown && (mine.unknownSeed == 0 || seed < mine.unknownSeed)) mine.unknownSeed = seed;
        std::array<bool, kInvariantCount> invariant{};
        std::array<bool, kFaultClassCount> fault{};
        for (std::size_t i = 0; i < kInvariantCount; ++i) {
          for (std::size_t f = 0; f < kFaultClassCount; ++f) {
            if (!seen[i][f]) continue;
            ++mine.byClass[i][f];
            if (mine.classSeed[i][f] == 0 || seed < mine.classSeed[i][f])
              mine.classSeed[i][f] = seed;
            invariant[i] = true;
            fault[f] = true;
          }
        }
        for (std::size_t i = 0; i < kInvariantCount; ++i) mine.byInvariant[i] += invariant[i];
        for (std::size_t f = 0; f < kFaultClassCount; ++f) {
          mine.byFault[f] += fault[f];
          if (fault[f] && (mine.exampleSeed[f] == 0 || seed < mine.exampleSeed[f]))
            mine.exampleSeed[f] = seed;
        }
        mine.failing += failing;
        mine.unaskable += outcome.unaskable;
        mine.unordered += outcome.unordered;
      }
      // Taken once per thread, after its last seed, and held until the merge is done.
      const std::lock_guard lock(mutex);
      for (std::size_t i = 0; i < kInvariantCount; ++i) {
        total.byInvariant[i] += mine.byInvariant[i];
        for (std::size_t f = 0; f < kFaultClassCount; ++f) {
          total.byClass[i][f] += mine.byClass[i][f];
          // Seeds merge by minimum, not by sum, and a thread without a hit must not put its 0 over
          // a real seed: 57, 0 and 12 from three threads give 12 in any order of arrival.
          if (mine.classSeed[i][f] != 0 &&
              (total.classSeed[i][f] == 0 || mine.classSeed[i][f] < total.classSeed[i][f]))
            total.classSeed[i][f] = mine.classSeed[i][f];
        }
      }
      for (std::size_t f = 0; f < kFaultClassCount; ++f) {
        total.byFault[f] += mine.byFault[f];
        if (mine.exampleSeed[f] != 0 &&
            (total.exampleSeed[f] == 0 || mine.exampleSeed[f] < total.exampleSeed[f]))
          total.exampleSeed[f] = mine.exampleSeed[f];
      }
      total.failing += mine.failing;
      total.unknown += mine.unknown;
      if (mine.unknownSeed != 0 && (total.unknownSeed == 0 || mine.unknownSeed < total.unknownSeed))
        total.unknownSeed = mine.unknownSeed;
      total.unaskable += mine.unaskable;
      total.unordered += mine.unordered;
    });
  }
  // The threads use main's locals by reference, and total is read below without the lock, so all
  // must have ended first.
  for (std::thread& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu schedules (seeds %llu-%llu) in %.1f s on %u threads: %.0f schedules/s\n",
              static_cast<unsigned long long>(schedules), static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(first + schedules - 1), seconds, threads,
              static_cast<double>(schedules) / seconds);
  std::printf("failing schedules: %llu\n", static_cast<unsigned long long>(total.failing));
  std::printf("failing beyond the known faults: %llu (first seed %llu)\n",
              static_cast<unsigned long long>(total.unknown),
              static_cast<unsigned long long>(total.unknownSeed));
  std::printf("excused (a copy replaced before its mark was asked): %llu\n",
              static_cast<unsigned long long>(total.unaskable));
  std::printf(
      "excused (an older copy's datagram, new here, after a newer copy: IDs cannot be "
      "ordered): %llu\n",
      static_cast<unsigned long long>(total.unordered));
  std::printf("\nper invariant:\n");
  // Invariants are listed even at zero, unlike the fault classes below, which appear only when
  // they occurred.
  for (std::size_t i = 0; i < kInvariantCount; ++i) {
    std::printf("  %-18s %llu\n",
                tavelin::sim::InvariantName(static_cast<tavelin::sim::Invariant>(i)),
                static_cast<unsigned long long>(total.byInvariant[i]));
  }
  std::printf("\nper fault class (first seed):\n");
  for (std::size_t f = 0; f < kFaultClassCount; ++f) {
    if (total.byFault[f] == 0) continue;
    std::printf("  %-58s %8llu  (%llu)\n",
                tavelin::sim::FaultClassName(static_cast<tavelin::sim::FaultClass>(f)),
                static_cast<unsigned long long>(total.byFault[f]),
                static_cast<unsigned long long>(total.exampleSeed[f]));
  }
  std::printf("\nper invariant and fault class:\n");
  for (std::size_t i = 0; i < kInvariantCount; ++i) {
    for (std::size_t f = 0; f < kFaultClassCount; ++f) {
      if (total.byClass[i][f] == 0) continue;
      std::printf("  %-16s %-58s %8llu  (%llu)\n",
                  tavelin::sim::InvariantName(static_cast<tavelin::sim::Invariant>(i)),
                  tavelin::sim::FaultClassName(static_cast<tavelin::sim::FaultClass>(f)),
                  static_cast<unsigned long long>(total.byClass[i][f]),
                  static_cast<unsigned long long>(total.classSeed[i][f]));
    }
  }
  // Failing schedules do not change the exit code; the result is in the printed counts alone.
  return 0;
}
