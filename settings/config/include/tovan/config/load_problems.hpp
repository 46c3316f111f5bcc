#pragma once
// A configuration file that exists but was skipped leaves the user with no settings and
// no hint why, since libraries only log. The front end installs a reporter to show the
// reason; each distinct text reaches it once per process, however often the files are
// read.

#include <functional>
#include <string>

namespace tovan::config {

using LoadProblemReporter = std::function<void(const std::string& text)>;
void set_load_problem_reporter(LoadProblemReporter reporter);
void report_load_problem(const std::string& text);

}  // namespace tovan::config
