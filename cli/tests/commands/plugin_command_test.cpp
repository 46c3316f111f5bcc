// `tovan plugin install|update` through the built program, on git repositories the
// tests make and clone over file:// URLs; what an install leaves for `tovan skills`, the
// daily automatic update, the settings files and the path-keyed switch, and a plugin's
// MCP server reached by `tovan run`.
#include <chrono>
#include <fstream>
#include <sstream>

#include "openai_chunks.hpp"
#include "program_fixture.hpp"
#include "tovan/base/time.hpp"
#include "tovan/json/json.hpp"
#include "tovan/loopback/server.hpp"
#include "../test_files.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first because an output stream does not create them. Writing to a path
// that already exists replaces its whole content, and binary mode keeps the bytes as given, which
// the exact file comparisons below rely on.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The tests depend on this exact layout: one checks that an installed file still ends with the
// closing dashes and "Do the thing.", another compares a whole installed file with a second call
// of this function.
std::string skill_md(std::string_view name, std::string_view description) {
  return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) + "\n---\nDo the thing.\n";
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The constructor, the repositories and the installs share one temporary root. gtest builds a new
// fixture object for each test, so plugin names such as "p" can be reused without one test seeing
// another's install.
class PluginProgram : public ProgramTest {
protected:
  // Both folders must exist before the first run: env() hands them to the program, git() uses
  // home() as HOME, and tmp_is_empty() would throw on a missing folder.
  PluginProgram() {
    fs::create_directories(home());
    fs::create_directories(tmp());
  }

  fs::path home() const { return root() / "home"; }
  fs::path tmp() const { return root() / "tmp"; }
  // This is under the root, which run() also uses as the working folder, and not under the HOME
  // that env() sets.
  fs::path plugins() const { return root() / ".agents" / "plugins"; }

  // TMPDIR points at a folder used for nothing else, so whatever a command leaves behind can be
  // seen there. NO_COLOR keeps escape codes out of the output that is compared as exact text.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home().string()}, {"TMPDIR", tmp().string()}, {"NO_COLOR", "1"}};
  }

  os::ProcessOutput run(std::vector<std::string> args) { return tovan(std::move(args), env()); }

  // A git repository with `files` committed; returns its file:// URL.
  std::string make_repo(const std::string& name, const std::map<std::string, std::string>& files) {
    const fs::path repo = root() / "repos" / name;
    fs::create_directories(repo);
    // The branch is named here so that the result does not depend on git's default branch setting.
    git(repo, {"init", "-q", "-b", "main"});
    commit(repo, files, "first");
    return "file://" + repo.string();
  }

  // Files named in the map are added or overwritten and the others stay as they are. An empty map
  // is allowed when the working tree was already changed by hand, as the link test does; with
  // nothing changed at all, git refuses the commit and the assertion in git() fails.
  void commit(const fs::path& repo, const std::map<std::string, std::string>& files, const std::string& message) {
    for (const auto& [path, text] : files) write_file(repo / path, text);
    // Staging the whole tree also picks up what a test put there without write_file, such as
    // symbolic links.
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", message});
  }

  // It returns nothing because ASSERT_TRUE needs a void function. A failed assertion leaves this
  // function alone, so the caller still carries on after the failure is recorded.
  void git(const fs::path& dir, std::vector<std::string> args) {
    os::SpawnOptions options;
    // The identity is given on the command line because HOME is a bare test folder without a git
    // configuration, and a commit needs a name and an address.
    options.argv = {"git", "-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@example.com"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // The test's own HOME and the disabled system file keep the machine's usual git settings, such
    // as commit signing, from changing how the commits are made.
    options.set = {{"HOME", home().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    auto out = os::run_process(options);
    ASSERT_TRUE(out && out->status.success()) << (out ? out->stderr_text : out.error().display());
  }

  fs::path repo_dir(const std::string& name) const { return root() / "repos" / name; }

  // The file is read again on each call, so a test sees what the latest run wrote. Unreadable JSON
  // is recorded as a test failure and gives an empty value instead of ending the test here.
  Json record(const std::string& plugin) {
    auto parsed = json::parse(read_file(plugins() / plugin / ".tovan-plugin-install.json"));
    EXPECT_TRUE(parsed) << plugin;
    return parsed ? *parsed : Json();
  }

  // Moves the recorded check into the past so that no test has to wait a day. The record is read,
  // changed in one field and written back, which keeps the source, format and auto_update values
  // the next run needs. The plugin must be installed already.
  void stamp(const std::string& plugin, std::chrono::seconds age) {
    Json r = record(plugin);
    r["last_update_check"] = format_rfc3339(std::chrono::system_clock::now() - age, FractionDigits::none, UtcOffset::z);
    write_file(plugins() / plugin / ".tovan-plugin-install.json", json::write(r, json::Layout::pretty));
  }

  bool tmp_is_empty() const { return fs::is_empty(tmp()); }

  // Lists whatever stands in the plugins folder, so a half-finished or renamed copy left beside
  // the real one shows up as an extra name. The order is unspecified; sort before comparing more
  // than one entry.
  std::vector<std::string> plugin_folders() const {
    std::vector<std::string> out;
    // Iterating over a missing folder would throw, so no plugins folder counts as no plugins.
    if (!fs::exists(plugins())) return out;
    for (const auto& e : fs::directory_iterator(plugins())) out.push_back(e.path().filename().string());
    return out;
  }
};

// The manifest fixes the installed name as "p" and the version as 1.0.0. Tests build on these two
// files and change them with a later commit.
const std::map<std::string, std::string> kOpenPlugin = {
    {".tovan-plugin/plugin.json", R"({"name":"p","version":"1.0.0"})"},
    {"skills/alpha/SKILL.md", skill_md("alpha", "First skill")},
};

// Follows one plugin from install to update. The repository keeps its unqualified skill names
// throughout, so the update has to qualify them again from a new checkout.
TEST_F(PluginProgram, InstallReportsRecordsAndQualifiesSkillsThenUpdateTakesANewCommit) {
  const std::string url = make_repo("p", kOpenPlugin);
  auto installed = run({"plugin", "install", "--auto-update", url});
  ASSERT_EQ(installed.status.code, 0) << installed.stdout_text << installed.stderr_text;
  const fs::path location = plugins() / "p";
  // The whole output is compared, so any extra line, changed spacing or different order fails
  // here.
  EXPECT_EQ(installed.stdout_text, "✓ Installed open-plugins plugin 'p' (1.0.0)\n\n  Source: " + url +
                                       "\n  Location: " + location.string() + "\n  Imported skills:\n    - p:alpha\n");
  EXPECT_TRUE(tmp_is_empty());
  // A single entry shows that no working copy was left beside the installed folder.
  EXPECT_EQ(plugin_folders(), std::vector<std::string>{"p"});

  Json r = record("p");
  EXPECT_EQ(r.value("source", ""), url);
  EXPECT_EQ(r.value("source_type", ""), "git");
  EXPECT_EQ(r.value("format", ""), "open-plugins");
  EXPECT_EQ(r.value("auto_update", false), true);
  // With --auto-update the install itself counts as the first check, so a time is recorded at
  // once; the next test shows the field is null without the option.
  ASSERT_TRUE(r["last_update_check"].is_string());
  EXPECT_TRUE(r["last_update_check"].get<std::string>().ends_with("Z"));
  // The name in the installed file changes from "alpha" to "p:alpha", while the description and
  // the body come through as they were committed.
  const std::string skill = read_file(location / "skills" / "alpha" / "SKILL.md");
  EXPECT_TRUE(contains(skill, "name: p:alpha")) << skill;
  EXPECT_TRUE(contains(skill, "description: First skill")) << skill;
  EXPECT_TRUE(skill.ends_with("---\nDo the thing.\n")) << skill;
  EXPECT_TRUE(fs::is_directory(location / ".git"));

  auto listed = run({"skills", "list"});
  ASSERT_EQ(listed.status.code, 0) << listed.stderr_text;
  EXPECT_TRUE(contains(listed.stdout_text, "p:alpha")) << listed.stdout_text;

  // Each file tries a different case: a raised version, a skill without front matter that must
  // take its name from the folder, and front matter with a nested list that must survive being
  // rewritten. The alpha skill is left alone and must still be there afterwards.
  commit(repo_dir("p"),
         {{".tovan-plugin/plugin.json", R"({"name":"p","version":"1.1.0"})"},
          {"skills/beta/SKILL.md", "No front matter here.\n"},
          {"skills/gamma/SKILL.md", "---\nname: gamma\nmetadata:\n  arguments:\n  - topic\n---\nUse $topic.\n"}},
         "second");
  auto updated = run({"plugin", "update", "p"});
  ASSERT_EQ(updated.status.code, 0) << updated.stdout_text << updated.stderr_text;
  EXPECT_TRUE(updated.stdout_text.starts_with("✓ Updated open-plugins plugin 'p' (1.1.0)\n")) << updated.stdout_text;
  EXPECT_TRUE(contains(updated.stdout_text, "  Location: " + location.string() + "\n")) << updated.stdout_text;
  // The installed alpha was already called "p:alpha"; seeing that name again, and not "p:p:alpha",
  // shows that the prefix is applied once.
  EXPECT_TRUE(contains(updated.stdout_text, "    - p:alpha\n    - p:beta\n")) << updated.stdout_text;
  EXPECT_EQ(plugin_folders(), std::vector<std::string>{"p"});
  EXPECT_TRUE(contains(read_file(location / "skills" / "beta" / "SKILL.md"), "name: p:beta"));
  // The rewritten front matter is the program's own YAML: a list's dashes stand at its key's column.
  EXPECT_EQ(read_file(location / "skills" / "gamma" / "SKILL.md"),
            "---\nname: p:gamma\nmetadata:\n  arguments:\n  - topic\n---\nUse $topic.\n");
  // The update command was given no --auto-update, so the value must have been carried over from
  // the install.
  EXPECT_EQ(record("p").value("auto_update", false), true);
}

// Without a manifest the name comes from the repository and the version reads "unknown". A
// commands folder is enough to be accepted as an open-plugins plugin, whereas a lone README is
// refused in the bad input test.
TEST_F(PluginProgram, APluginWithoutSkillsAndWithoutAutoUpdate) {
  const std::string url = make_repo("bare", {{"commands/hello.md", "Say hello.\n"}});
  auto installed = run({"plugin", "install", url});
  ASSERT_EQ(installed.status.code, 0) << installed.stderr_text;
  EXPECT_TRUE(installed.stdout_text.starts_with("✓ Installed open-plugins plugin 'bare' (unknown)\n"));
  EXPECT_TRUE(installed.stdout_text.ends_with("  No skills imported.\n")) << installed.stdout_text;
  EXPECT_TRUE(record("bare")["last_update_check"].is_null());
}

// A skill folder the manifest names with a trailing slash is named after the folder.
TEST_F(PluginProgram, ASkillFolderNamedWithATrailingSlashKeepsItsName) {
  // The skills path is itself the skill folder. In std::filesystem the last component of
  // "./tools/" is empty, so a name taken straight from it would be blank instead of "tools".
  const std::string url = make_repo(
      "slash", {{".tovan-plugin/plugin.json", R"({"name":"s","skills":"./tools/"})"}, {"tools/SKILL.md", "Use the tools.\n"}});
  auto installed = run({"plugin", "install", url});
  ASSERT_EQ(installed.status.code, 0) << installed.stdout_text << installed.stderr_text;
  EXPECT_TRUE(installed.stdout_text.ends_with("  Imported skills:\n    - s:tools\n")) << installed.stdout_text;
  // The source has no front matter, so a block holding just the name is put in front. The text
  // after it ends with one newline more than the committed file, and this comparison pins that.
  EXPECT_EQ(read_file(plugins() / "s" / "tools" / "SKILL.md"), "---\nname: s:tools\n---\nUse the tools.\n\n");
  auto listed = run({"skills", "list"});
  ASSERT_EQ(listed.status.code, 0) << listed.stderr_text;
  EXPECT_TRUE(contains(listed.stdout_text, "s:tools")) << listed.stdout_text;
}

// Gemini names may hold upper-case letters, and skills keep their plain names: "s1", not
// "Gem-1:s1". The unknown manifest field "x" must not stop the install.
TEST_F(PluginProgram, AGeminiRepositoryInstallsWithItsOwnSkillNames) {
  const std::string url = make_repo("gem", {{"gemini-extension.json", R"({"name":"Gem-1","version":"2.0","x":[1]})"},
                                            {"skills/s1/SKILL.md", skill_md("s1", "gemini skill")}});
  auto installed = run({"plugin", "install", url});
  ASSERT_EQ(installed.status.code, 0) << installed.stderr_text;
  EXPECT_TRUE(installed.stdout_text.starts_with("✓ Installed gemini plugin 'Gem-1' (2.0)\n")) << installed.stdout_text;
  EXPECT_TRUE(contains(installed.stdout_text, "  Imported skills:\n    - s1\n")) << installed.stdout_text;
  EXPECT_EQ(record("Gem-1").value("format", ""), "gemini");
  // The skill file must be byte for byte what was committed, since no prefix is written into it.
  EXPECT_EQ(read_file(plugins() / "Gem-1" / "skills" / "s1" / "SKILL.md"), skill_md("s1", "gemini skill"));
}

TEST_F(PluginProgram, LinksInACheckoutAreNeverCopied) {
  const std::string url = make_repo("linked", kOpenPlugin);
  // One link is to a file at the top and the other to a folder inside skills, where the search for
  // skills would otherwise walk into it.
  fs::create_symlink("/etc/passwd", repo_dir("linked") / "passwd");
  fs::create_directory_symlink("/etc", repo_dir("linked") / "skills" / "etc");
  commit(repo_dir("linked"), {}, "links");
  // The manifest names the plugin "p", whatever the repository is called.
  auto installed = run({"plugin", "install", url});
  ASSERT_EQ(installed.status.code, 0) << installed.stderr_text;
  std::error_code ec;
  // symlink_status looks at the entry itself and does not follow it, so a copied link is noticed
  // even if its target is missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(plugins() / "p" / "passwd", ec)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(plugins() / "p" / "skills" / "etc", ec)));
  EXPECT_TRUE(fs::exists(plugins() / "p" / "skills" / "alpha" / "SKILL.md"));
}

// Each refused input: a clear message, status 1, nothing installed, no checkout left.
TEST_F(PluginProgram, BadInputIsRefusedBeforeAnythingIsInstalled) {
  // This install must succeed first: the "already installed" case needs it, and its folder "p" is
  // part of the listing expected after each case.
  const std::string taken = make_repo("taken", kOpenPlugin);
  ASSERT_EQ(run({"plugin", "install", taken}).status.code, 0);
  struct Case {
    std::string label;
    std::vector<std::string> args;
    // A part of the expected error output, not all of it, so paths and git's own words may
    // surround it.
    std::string message;
  };
  // Building this list also creates the repositories, before the first case runs. The "--" in the
  // option-like case ends option parsing, so the value reaches the URL check as an argument. In
  // the last path case, "./a/../../x" goes into a, back to the plugin folder, then one level above
  // it.
  const std::vector<Case> cases = {
      {"blank url", {"plugin", "install", "  "}, "Plugin source URL must not be empty"},
      {"option-like url", {"plugin", "install", "--", "--upload-pack=touch x"}, "must not begin with '-'"},
      {"not a repository",
       {"plugin", "install", "file://" + (root() / "nowhere").string()},
       "Failed to clone plugin repository: "},
      {"no format",
       {"plugin", "install", make_repo("plain", {{"README.md", "hi\n"}})},
       "No supported plugin format found"},
      {"upper-case name",
       {"plugin", "install", make_repo("upper", {{"plugin.json", R"({"name":"Bad"})"}})},
       "Invalid Open Plugins name 'Bad'. Names may only contain lowercase letters, numbers, dashes, and periods"},
      {"double dash",
       {"plugin", "install", make_repo("dashes", {{"plugin.json", R"({"name":"a--b"})"}})},
       "Invalid Open Plugins name 'a--b'. Names must not contain consecutive dashes or periods"},
      {"gemini underscore",
       {"plugin", "install",
        make_repo("gemu", {{"gemini-extension.json", R"({"name":"a_b","version":"1"})"},
                           {"skills/s/SKILL.md", skill_md("s", "d")}})},
       "Invalid Gemini extension name 'a_b'. Names may only contain letters, numbers, and dashes"},
      {"gemini without skills",
       {"plugin", "install", make_repo("gemnone", {{"gemini-extension.json", R"({"name":"g","version":"1"})"}})},
       "Plugin 'g' does not contain any Gemini skills"},
      {"gemini without version",
       {"plugin", "install", make_repo("gemver", {{"gemini-extension.json", R"({"name":"g"})"}})},
       "missing field `version`"},
      {"already installed",
       {"plugin", "install", taken},
       "Plugin 'p' is already installed at " + (plugins() / "p").string()},
      {"broken .mcp.json",
       {"plugin", "install", make_repo("mcpbad", {{"plugin.json", R"({"name":"m"})"}, {".mcp.json", "{not json"}})},
       "Failed to parse "},
      {"blank server command",
       {"plugin", "install",
        make_repo("mcpblank",
                  {{"plugin.json", R"({"name":"m"})"}, {".mcp.json", R"({"mcpServers":{"s":{"command":"  "}}})"}})},
       "Open Plugins MCP server 's' command must not be empty"},
      {"path leaving the plugin",
       {"plugin", "install", make_repo("escape", {{"plugin.json", R"({"name":"e","skills":"./a/../../x"})"}})},
       "Open Plugins component paths must stay within the plugin: ./a/../../x"},
      {"blank update name", {"plugin", "update", "  "}, "Plugin name must not be empty"},
      {"update of a missing plugin", {"plugin", "update", "nope"}, "Plugin 'nope' is not installed"},
  };
  // A plugin folder without install metadata. It must survive each refused command, and it is the
  // subject of the last update below.
  fs::create_directories(plugins() / "handmade");
  for (const Case& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status.code, 1) << c.label << ": " << r.stdout_text << r.stderr_text;
    EXPECT_TRUE(contains(r.stderr_text, c.message)) << c.label << ": " << r.stderr_text;
    EXPECT_TRUE(r.stdout_text.empty()) << c.label << ": " << r.stdout_text;
    EXPECT_TRUE(tmp_is_empty()) << c.label;
    auto folders = plugin_folders();
    // Directory iteration has no fixed order, and two names are expected here.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"handmade", "p"})) << c.label;
  }
  // The option-like URL carried the command "touch x". The program runs in the root, so a file of
  // that name here would mean git had been given the value as an option and run it.
  EXPECT_FALSE(fs::exists(root() / "x"));
  auto handmade = run({"plugin", "update", "handmade"});
  EXPECT_EQ(handmade.status.code, 1);
  EXPECT_TRUE(contains(handmade.stderr_text, "Plugin at " + (plugins() / "handmade").string() +
                                                 " does not contain install metadata and cannot be updated"))
      << handmade.stderr_text;
}

TEST_F(PluginProgram, AnUpdateThatRenamesThePluginLeavesTheInstalledCopy) {
  const std::string url = make_repo("p", kOpenPlugin);
  ASSERT_EQ(run({"plugin", "install", url}).status.code, 0);
  // The URL stays the same while the manifest now says "q", so the mismatch can be found only
  // after the new commit has been fetched.
  commit(repo_dir("p"), {{".tovan-plugin/plugin.json", R"({"name":"q","version":"2.0.0"})"}}, "rename");
  auto r = run({"plugin", "update", "p"});
  EXPECT_EQ(r.status.code, 1);
  EXPECT_TRUE(contains(r.stderr_text, "Updated plugin name 'q' does not match installed plugin 'p'")) << r.stderr_text;
  EXPECT_EQ(plugin_folders(), std::vector<std::string>{"p"});
  // The old version in the manifest shows that the refusal came before any file of the installed
  // copy was replaced.
  EXPECT_TRUE(contains(read_file(plugins() / "p" / ".tovan-plugin" / "plugin.json"), "1.0.0"));
}

// A day after the last check, loading skills brings the plugin up to date; a failing
// attempt keeps the installed copy, warns, and waits another day.
TEST_F(PluginProgram, AutomaticUpdateRunsOnceTheCheckIsADayOld) {
  const std::string url = make_repo("p", kOpenPlugin);
  ASSERT_EQ(run({"plugin", "install", "--auto-update", url}).status.code, 0);
  commit(repo_dir("p"), {{"skills/beta/SKILL.md", skill_md("beta", "Second skill")}}, "second");

  // 86,000 seconds is 400 short of a day, which leaves room for a slow run before the check falls
  // due.
  stamp("p", std::chrono::seconds(86'000));
  auto early = run({"skills", "list"});
  ASSERT_EQ(early.status.code, 0) << early.stderr_text;
  EXPECT_FALSE(contains(early.stdout_text, "p:beta")) << early.stdout_text;

  // Exactly one day. The time that passes before the program reads its clock can only make the
  // check older, so it is due by then.
  stamp("p", std::chrono::seconds(86'400));
  auto due = run({"skills", "list"});
  ASSERT_EQ(due.status.code, 0) << due.stderr_text;
  EXPECT_TRUE(contains(due.stdout_text, "p:beta")) << due.stdout_text;
  auto checked = parse_rfc3339(record("p")["last_update_check"].get<std::string>());
  ASSERT_TRUE(checked);
  // The stamp had been set a day back, so a time within the last five minutes must have been
  // written by the run just made.
  EXPECT_LT(std::chrono::system_clock::now() - *checked, std::chrono::minutes(5));
  EXPECT_EQ(plugin_folders(), std::vector<std::string>{"p"});

  // Moving the repository makes the recorded URL impossible to clone. The stamp of 90,000 seconds,
  // 25 hours, then forces an attempt that must fail.
  fs::rename(repo_dir("p"), repo_dir("gone"));
  stamp("p", std::chrono::seconds(90'000));
  auto failing = run({"skills", "list"});
  // A failed update must not fail the command that set it off: the list still succeeds, with both
  // skills from the copy already installed.
  ASSERT_EQ(failing.status.code, 0) << failing.stderr_text;
  EXPECT_TRUE(contains(failing.stdout_text, "p:alpha")) << failing.stdout_text;
  EXPECT_TRUE(contains(failing.stdout_text, "p:beta")) << failing.stdout_text;
  const std::string log = log_text();
  EXPECT_TRUE(contains(log, "Failed to auto-update plugin 'p': Failed to clone plugin repository: ")) << log;
  EXPECT_TRUE(contains(log, ". Using currently installed version.")) << log;
  auto stamped = parse_rfc3339(record("p")["last_update_check"].get<std::string>());
  ASSERT_TRUE(stamped);
  // The failed attempt renews the time too; without that, each later command would try the broken
  // source again.
  EXPECT_LT(std::chrono::system_clock::now() - *stamped, std::chrono::minutes(5));
  EXPECT_EQ(plugin_folders(), std::vector<std::string>{"p"});
}

// The configuration switch is keyed by the plugin folder's path; the project's
// settings.local.json turns a plugin off by name.
TEST_F(PluginProgram, SettingsFilesAndThePathKeyedSwitchTurnAPluginOff) {
  ASSERT_EQ(run({"plugin", "install", make_repo("p", kOpenPlugin)}).status.code, 0);
  // Shows the skill is listed while nothing switches it off; without this, the checks for its
  // absence below would prove nothing.
  ASSERT_TRUE(contains(run({"skills", "list"}).stdout_text, "p:alpha"));
  const fs::path config = root() / "config" / "config.yaml";
  const std::string key = (plugins() / "p").string();
  const std::string recorded = read_file(config);
  ASSERT_TRUE(contains(recorded, key + ":")) << recorded;
  // Guards against an entry under the bare name being written next to the one keyed by path.
  EXPECT_FALSE(contains(recorded, "\n  p:")) << recorded;

  // Replaces the whole configuration, so each step here starts from exactly the entry it writes.
  write_file(config, "plugins:\n  " + key + ":\n    enabled: false\n");
  EXPECT_FALSE(contains(run({"skills", "list"}).stdout_text, "p:alpha"));
  // An entry under the bare name no longer switches anything.
  write_file(config, "plugins:\n  p:\n    enabled: false\n");
  EXPECT_TRUE(contains(run({"skills", "list"}).stdout_text, "p:alpha"));

  // The configuration now holds just the bare-name entry, which has no effect, so the skill can
  // disappear only because of this file. The unknown key "other" must not make the file invalid.
  write_file(root() / ".config" / "tovan" / "settings.local.json", R"({"disabledPlugins":["p"],"other":1})");
  EXPECT_FALSE(contains(run({"skills", "list"}).stdout_text, "p:alpha"));
  // The plugin is in both lists, and being disabled wins.
  write_file(root() / ".config" / "tovan" / "settings.local.json",
             R"({"enabledPlugins":["p"],"disabledPlugins":["p"]})");
  EXPECT_FALSE(contains(run({"skills", "list"}).stdout_text, "p:alpha"));
  // A string stands where a list belongs. The file is then passed over with a logged warning, and
  // the plugin is on again as if there were no settings.
  write_file(root() / ".config" / "tovan" / "settings.local.json", R"({"enabledPlugins":"p"})");
  auto invalid = run({"skills", "list"});
  EXPECT_TRUE(contains(invalid.stdout_text, "p:alpha")) << invalid.stdout_text;
  EXPECT_TRUE(contains(log_text(), "Failed to read plugin settings")) << log_text();
}

// An installed plugin's .mcp.json names the everything server of tests/peers; the model's
// call of its echo tool goes through the "<plugin>:<server>" extension.
TEST_F(PluginProgram, RunCallsTheToolOfAnInstalledPluginsServer) {
  const std::string server_js =
      std::string(TOVAN_PEERS_DIR) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  // Stops here when the Node packages of the test peers are not installed, instead of failing
  // later with a less clear message.
  ASSERT_TRUE(fs::exists(server_js)) << server_js;
  // The server path is pasted into the JSON text without escaping, which works as long as it holds
  // no quote or backslash.
  const std::string url = make_repo(
      "p", {{".tovan-plugin/plugin.json", R"({"name":"p","version":"1.0.0"})"},
            {"skills/alpha/SKILL.md", skill_md("alpha", "First skill")},
            {".mcp.json", R"({"mcpServers":{"everything":{"command":"node","args":[")" + server_js + R"("]}}})"}});
  auto installed = run({"plugin", "install", "--auto-update", url});
  ASSERT_EQ(installed.status.code, 0) << installed.stderr_text;
  EXPECT_TRUE(contains(installed.stdout_text, "  Imported skills:\n    - p:alpha\n")) << installed.stdout_text;

  loopback::Server server;
  std::string echo_tool;
  std::mutex mutex;
  // Plays the model. A request for the model list gets one model, the first chat request offering
  // the echo tool gets a call of it, and a request that already holds a tool result gets the
  // closing answer.
  server.handle([&](const loopback::RecordedRequest& r) {
    if (r.target.find("/models") != std::string::npos) {
      return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
    }
    auto body = json::parse(r.body);
    std::string tool;
    bool answered = false;
    if (body) {
      for (const auto& t : (*body)["tools"]) {
        const std::string name = t["function"].value("name", "");
        // Just the start and end of the name are matched, because the colon in "p:everything" may
        // reach the model as an underscore.
        if (name.starts_with("p") && name.ends_with("__echo")) tool = name;
      }
      // A message with the role "tool" means the call has been carried out. Without this check the
      // handler would ask for the same tool again on each turn.
      for (const auto& m : (*body)["messages"]) answered = answered || m.value("role", "") == "tool";
    }
    {
      std::lock_guard lock(mutex);
      // A request that offers no tools must not erase the name seen earlier.
      if (!tool.empty()) echo_tool = tool;
    }
    // Ending the turn when the tool is missing lets the run finish, so the test fails on its own
    // checks and not in an endless exchange.
    if (answered || tool.empty()) {
      return loopback::Reply::sse_data({openai_chunk(R"({"role":"assistant","content":"done"})"), openai_finish("stop"), "[DONE]"});
    }
    // The arguments are a JSON text inside a JSON string, as the chat completions format has it,
    // hence the escaped quotes.
    return loopback::Reply::sse_data(
        {openai_chunk(R"({"role":"assistant","tool_calls":[{"index":0,"id":"t1","type":"function","function":{"name":")" +
               tool + R"(","arguments":"{\"message\":\"plugin says hi\"}"}}]})"),
         openai_finish("tool_calls"), "[DONE]"});
  });
  // This calls tovan() directly because run() has no way to add the model settings; openai_env
  // puts them beside the fixture's own variables.
  auto r = tovan({"run", "--no-session", "--text", "echo something"}, openai_env(server.url(), env()));
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(echo_tool.starts_with("p:everything") || echo_tool.starts_with("p_everything")) << echo_tool;
  }
  // Ends up holding the last chat request, the one sent after the tool had run and so carrying its
  // result.
  std::string last;
  for (const auto& req : server.requests()) {
    if (req.target.find("/chat/completions") != std::string::npos) last = req.body;
  }
  // The call's argument is repeated in this request as well, but without "Echo: ". That prefix is
  // added by the server, so finding it proves the plugin's process really answered.
  EXPECT_TRUE(contains(last, "Echo: plugin says hi")) << last.substr(0, 2000);
}

}  // namespace
}  // namespace tovan::cli::testing
