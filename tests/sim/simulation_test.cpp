/*
 * Runs the simulation over a range of seeds and fails when a schedule shows a violation whose
 * fault class Tolerated does not accept. Tolerated violations are only counted and printed, as are
 * the excused cases. A second test checks that a seed gives the same report twice, on which
 * replaying a failing seed depends.
 */
#include "tests/sim/simulation.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/sim/known_faults.hpp"

namespace tavelin::sim {
namespace {

// An unset or empty variable gives the fallback. A text without digits gives 0, which for the seed
// means the whole range, so seed 0 cannot be replayed.
std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// TAVELIN_SIM_SEED=N replays one schedule with its trace; TAVELIN_SIM_RUNS sets how many run.
TEST(Simulation, HoldsItsInvariantsOverManySchedules) {
  const std::uint64_t only = FromEnvironment("TAVELIN_SIM_SEED", 0);
  const std::uint64_t first = only != 0 ? only : 1;
  const std::uint64_t runs = only != 0 ? 1 : FromEnvironment("TAVELIN_SIM_RUNS", 3000);
  std::array<std::array<int, kFaultClassCount>, kInvariantCount> tolerated{};
  std::vector<std::uint64_t> failing;
  int unaskable = 0;
  int unordered = 0;
  std::string firstReport;
  for (std::uint64_t seed = first; seed < first + runs; ++seed) {
    const Outcome outcome = RunSchedule(seed, {.trace = only != 0});
    if (only != 0) std::cout << outcome.report;
    unaskable += outcome.unaskable ? 1 : 0;
    unordered += outcome.unordered ? 1 : 0;
    bool fails = false;
    // Collapses repeats: three violations of the same invariant and fault in one schedule add 1 to
    // tolerated, so the summary counts schedules, not violations.
    std::array<std::array<bool, kFaultClassCount>, kInvariantCount> seen{};
    for (const Violation& v : outcome.violations) {
      if (!Tolerated(v.fault)) {
        // The loop goes on, so that the tolerated faults of a failing schedule are counted too.
        fails = true;
        continue;
      }
      seen[static_cast<std::size_t>(v.invariant)][static_cast<std::size_t>(v.fault)] = true;
    }
    for (std::size_t i = 0; i < kInvariantCount; ++i) {
      for (std::size_t f = 0; f < kFaultClassCount; ++f) tolerated[i][f] += seen[i][f] ? 1 : 0;
    }
    if (!fails) continue;
    failing.push_back(seed);
    // Only the first failing seed is run again for its trace; the others are just listed.
    if (firstReport.empty()) firstReport = RunSchedule(seed, {.trace = true}).report;
  }
  std::ostringstream counts;
  for (std::size_t i = 0; i < kInvariantCount; ++i) {
    for (std::size_t f = 0; f < kFaultClassCount; ++f) {
      if (tolerated[i][f] == 0) continue;
      counts << "  known fault, " << InvariantName(static_cast<Invariant>(i)) << ", "
             << FaultClassName(static_cast<FaultClass>(f)) << ": " << tolerated[i][f]
             << " schedules\n";
    }
  }
  std::cout << "of " << runs << " schedules:\n"
            << counts.str() << "  excused, a copy replaced before its mark was asked: " << unaskable
            << " schedules\n  excused, an older copy's datagram after a newer copy (IDs cannot "
               "be ordered): "
            << unordered << " schedules\n";
  std::ostringstream seeds;
  for (const std::uint64_t seed : failing) seeds << " " << seed;
  EXPECT_TRUE(failing.empty()) << failing.size() << " schedules fail; replay one with "
                               << "TAVELIN_SIM_SEED=<seed>. Seeds:" << seeds.str() << "\n"
                               << firstReport;
}

TEST(Simulation, OneSeedDecidesEverything) {
  for (const std::uint64_t seed : {7u, 4242u}) {
    const Outcome a = RunSchedule(seed, {.trace = true});
    const Outcome b = RunSchedule(seed, {.trace = true});
    EXPECT_EQ(a.report, b.report);
    // Equal reports would prove little if nothing had gone out in either run.
    EXPECT_NE(a.report.find(" sends "), std::string::npos) << a.report;
  }
}

}  // namespace
}  // namespace tavelin::sim
