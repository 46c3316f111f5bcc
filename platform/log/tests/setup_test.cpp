/*
 * Checks setup_logging_internal end to end on real files: each test hands it a fresh temporary
 * state folder and the filter variable as an argument, then looks at the result. On success,
 * events go through a Context built on the returned subscriber, and the log file is read back
 * while the stack is still alive, so a line has to reach the file as soon as it is logged. The
 * failure cases check the error and, for a blocked folder, that the extra layers were not built.
 */
#include "tovan/log/setup.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tovan/log/log.hpp"

namespace tovan::log {
namespace {

namespace fs = std::filesystem;
using testing::read_lines;
using testing::TempDir;

const std::vector<std::string> kCliExtras = {"tovan_cli=info"};

// Gives bare names in directory_iterator's order, which is unspecified, so callers compare folders
// that should hold a single entry.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out.push_back(e.path().filename());
  }
  return out;
}

TEST(LogSetup, CreatesTheLayoutInAnEmptyStateFolder) {
  TempDir state;
  // The date is taken before and after the set-up, so a run that crosses midnight still matches
  // one of the two.
  const auto before = format_local(std::chrono::system_clock::now(), "%Y-%m-%d");
  auto stack = setup_logging_internal(std::nullopt, "cli", {"tovan_cli=info"}, state.path(), std::nullopt);
  ASSERT_TRUE(stack.has_value()) << stack.error().report();
  const auto after = format_local(std::chrono::system_clock::now(), "%Y-%m-%d");

  EXPECT_EQ(entries(state.path()), std::vector<fs::path>{"logs"});
  EXPECT_EQ(entries(state.path() / "logs"), std::vector<fs::path>{"cli"});
  const auto days = entries(state.path() / "logs" / "cli");
  ASSERT_EQ(days.size(), 1u);
  EXPECT_TRUE(days[0] == before || days[0] == after) << days[0];
  const auto files = entries(state.path() / "logs" / "cli" / days[0]);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].string(), std::regex(R"(\d{8}_\d{6}\.log)"))) << files[0];
  EXPECT_EQ(stack->file, state.path() / "logs" / "cli" / days[0] / files[0]);
  EXPECT_EQ(fs::file_size(stack->file), 0u);

  // The defaults with the component's directive.
  const Context root(stack->subscriber);
  info(root, "tovan_cli::session", "written");
  debug(root, "tovan::agents", "not written");
  info(root, "serde", "not written");
  warn(root, "serde", "written too");
  // Two of the four events pass: serde gets through at warn but not at info, and the debug event
  // is below the level for its target.
  const auto lines = read_lines(stack->file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("message":"written")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("message":"written too")"), std::string::npos);
}

TEST(LogSetup, NamesTheFileAndHonoursTheVariable) {
  struct Case {
    std::optional<std::string> variable;
    std::size_t lines;  // of the three events below
  };
  const Case cases[] = {
      {std::string(""), 0},                  // set but empty: nothing passes
      {std::string("tovan=loud"), 1},        // does not parse: defaults (only the info event)
      {std::string("debug"), 2},             // a bare debug for every target
  };
  for (const auto& c : cases) {
    // Needs a value in each row; a std::nullopt row could not be dereferenced here.
    SCOPED_TRACE(*c.variable);
    TempDir state;
    auto stack = setup_logging_internal("mcp-memory", "cli", kCliExtras, state.path(), c.variable);
    ASSERT_TRUE(stack.has_value());
    EXPECT_TRUE(stack->file.filename().string().ends_with("-mcp-memory.log"));
    const Context root(stack->subscriber);
    // With `debug`, info and debug pass and trace does not, which gives 2; the fallback also drops
    // the debug event of `other`, which gives 1.
    info(root, "tovan::agents", "info");
    debug(root, "other", "debug");
    trace(root, "tovan::agents", "trace");
    EXPECT_EQ(read_lines(stack->file).size(), c.lines);
  }
}

class CountingLayer : public Layer {
public:
  void on_event(const Event&, const Scope&) override { ++events; }
  std::atomic<int> events{0};
};

TEST(LogSetup, StacksExtraLayersBehindTheirOwnFilters) {
  TempDir state;
  auto extra = std::make_shared<CountingLayer>();
  const ExtraLayers layers = [&]() -> Result<std::vector<FilteredLayer>> {
    std::vector<FilteredLayer> built;
    built.push_back({extra, Filter::level_floor(Level::debug)});
    return built;
  };
  // The empty variable shuts the file layer, yet the debug event still reaches the extra layer
  // through its own floor: one count, no bytes in the file.
  auto stack = setup_logging_internal(std::nullopt, "acp", {}, state.path(), std::string(""), layers);
  ASSERT_TRUE(stack.has_value());
  EXPECT_EQ(stack->subscriber->layer_count(), 2u);
  debug(Context(stack->subscriber), "tovan::agents", "to the extra layer only");
  EXPECT_EQ(extra->events, 1);
  EXPECT_EQ(fs::file_size(stack->file), 0u);
  EXPECT_TRUE(fs::exists(state.path() / "logs" / "acp"));

  // A layer that cannot be built fails the set-up.
  const ExtraLayers failing = []() -> Result<std::vector<FilteredLayer>> { return std::unexpected(Error("no exporter")); };
  auto failed = setup_logging_internal(std::nullopt, "acp", {}, state.path(), std::nullopt, failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "no exporter");
}

TEST(LogSetup, ReportsAFolderThatCannotBeCreated) {
  TempDir state;
  // The temporary stream closes at the end of this statement, leaving a regular file named logs,
  // under which logs/cli cannot be made.
  std::ofstream(state.path() / "logs") << "a file where the folder should be";
  int built = 0;
  const ExtraLayers layers = [&]() -> Result<std::vector<FilteredLayer>> {
    ++built;
    return std::vector<FilteredLayer>{};
  };
  auto stack = setup_logging_internal(std::nullopt, "cli", kCliExtras, state.path(), std::nullopt, layers);
  ASSERT_FALSE(stack.has_value());
  // No exporter is started for a set-up that failed.
  EXPECT_EQ(built, 0);
  const auto& message = stack.error().message();
  EXPECT_TRUE(message.starts_with("Failed to create log directory: " + (state.path() / "logs" / "cli").string()))
      << message;
  EXPECT_EQ(stack.error().causes().size(), 1u);
}

}  // namespace
}  // namespace tovan::log
