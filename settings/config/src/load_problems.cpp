/*
 * Passes load problems to a process-wide reporter, each distinct text at most once.
 */
#include "tovan/config/load_problems.hpp"

#include <mutex>
#include <set>

namespace tovan::config {

namespace {

struct ProblemReports {
  std::mutex mutex;
  LoadProblemReporter reporter;
  std::set<std::string> reported;
};

ProblemReports& problem_reports() {
  static ProblemReports reports;
  return reports;
}

}  // namespace

void set_load_problem_reporter(LoadProblemReporter reporter) {
  auto& reports = problem_reports();
  std::lock_guard lock(reports.mutex);
  reports.reporter = std::move(reporter);
}

void report_load_problem(const std::string& text) {
  auto& reports = problem_reports();
  LoadProblemReporter reporter;
  {
    std::lock_guard lock(reports.mutex);
    // The reporter is tested first, so a text arriving before one is set is not marked as
    // reported.
    if (!reports.reporter || !reports.reported.insert(text).second) return;
    reporter = reports.reporter;
  }
  // Called outside the lock, so the reporter may itself use these functions without deadlock.
  reporter(text);
}

}  // namespace tovan::config
