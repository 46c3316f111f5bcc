/*
 * Follows MCP servers from a plugin's JSON to the extension configurations built from them. A
 * document is parsed into servers sorted by name, and these become configurations named
 * "plugin:server" with the plugin root filled in. The loader does this for the enabled plugins of
 * a folder, reading files before inline servers, and skips a plugin that fails with a warning. The
 * check made before an install takes the same declarations in the opposite order, inline first,
 * and returns its first error instead of logging it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <tovan/config/config.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/plugins/mcp_servers.hpp>

namespace tovan::plugins::mcp_servers {
namespace {

namespace fs = std::filesystem;

TEST(PluginMcpServers, DocumentForms) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::string> names;
  };
  // A server is an object or an array in the order command, args, env, cwd. A one-element array
  // stands for the document itself, so [{"s":...}] gives "s" while a second element fails it.
  // Repeats are judged by level: a server name given twice keeps the last, but a repeated
  // "mcpServers" or "command" is an error. A url beside a command is ignored; a url alone lacks
  // the command. A byte order mark or text after the document is refused.
  const std::vector<Case> cases{
      {R"({"mcpServers":{"b":{"command":"x"},"a":["y",["-v"],{"K":"V"},null]}})", true, {"a", "b"}},
      {R"({"other":[1,2]})", true, {}},
      {R"([])", true, {}},
      {R"([{"s":{"command":"x"}}])", true, {"s"}},
      {R"({"mcpServers":{"s":{"command":"one"},"s":{"command":"two"}}})", true, {"s"}},
      {R"({"mcpServers":{"s":{"command":"x","type":"stdio","url":"u"}}})", true, {"s"}},
      {R"([{"s":{"command":"x"}},{}])", false, {}},
      {R"({"mcpServers":{}, "mcpServers":{}})", false, {}},
      {R"({"mcpServers":{"s":{"url":"http://x"}}})", false, {}},
      {R"({"mcpServers":{"s":{"command":"x","command":"y"}}})", false, {}},
      {R"({"mcpServers":{"s":{"command":"x","args":"-v"}}})", false, {}},
      {R"({"mcpServers":{}} x)", false, {}},
      {"\xEF\xBB\xBF{}", false, {}},
      {R"("text")", false, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_mcp_servers_document(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    // A refused document has no servers to list, and dereferencing the result would be undefined.
    if (!parsed) continue;
    std::vector<std::string> names;
    for (const auto& [name, server] : *parsed) names.push_back(name);
    EXPECT_EQ(names, c.names) << c.text;
  }
  // The table compares names only, which cannot tell which of two equal names won.
  auto both = parse_mcp_servers_document(R"({"mcpServers":{"s":{"command":"one"},"s":{"command":"two"}}})");
  EXPECT_EQ(both->at("s").command, "two");
  auto positional = parse_mcp_servers_document(R"({"mcpServers":{"a":["y",["-v"],{"K":"V"},"/d"]}})");
  EXPECT_EQ(positional->at("a"), (McpServerConfig{"y", {"-v"}, {{"K", "V"}}, "/d"}));
}

TEST(PluginMcpServers, ConfigurationsReplaceThePlaceholder) {
  // "zeta" is listed first but comes out second, as the servers are kept in name order. The index
  // checks below depend on that.
  McpServers servers{
      {"zeta", {"${PLUGIN_ROOT}/bin/s", {"--root=${PLUGIN_ROOT}${PLUGIN_ROOT}", "plain"}, {{"A", "${PLUGIN_ROOT}"}}, "${PLUGIN_ROOT}"}},
      {"alpha", {"cmd", {}, {{"PLUGIN_ROOT", "mine"}}, std::nullopt}},
  };
  auto configs = servers_to_extension_configs("demo", "/p/demo", servers);
  ASSERT_EQ(configs.size(), 2u);
  const auto& alpha = *configs[0].as<extension::StdioExtension>();
  EXPECT_EQ(alpha.name, "demo:alpha");
  // PLUGIN_ROOT is added to a server's environment only when the server does not set it: "alpha"
  // keeps its own "mine", "zeta" gets the plugin folder.
  EXPECT_EQ(alpha.envs.entries().at("PLUGIN_ROOT"), "mine");
  EXPECT_FALSE(alpha.cwd);
  const auto& zeta = *configs[1].as<extension::StdioExtension>();
  EXPECT_EQ(zeta.name, "demo:zeta");
  EXPECT_EQ(zeta.cmd, "/p/demo/bin/s");
  // Every occurrence in a string is replaced, so two in a row give the root twice.
  EXPECT_EQ(zeta.args, (std::vector<std::string>{"--root=/p/demo/p/demo", "plain"}));
  EXPECT_EQ(zeta.envs.entries().at("A"), "/p/demo");
  EXPECT_EQ(zeta.envs.entries().at("PLUGIN_ROOT"), "/p/demo");
  EXPECT_EQ(zeta.cwd, "/p/demo");
  // The declarations above carry no timeout, bundled flag or description, so these values come
  // from the conversion.
  EXPECT_EQ(zeta.timeout, 300u);
  EXPECT_EQ(zeta.bundled, false);
  EXPECT_EQ(zeta.description, "");
}

TEST(PluginMcpServers, DedupeKeepsTheFirst) {
  // Paths are compared in normalized form, but the first spelling is what stays: "/p//x.json" is
  // kept as written and "/p/x.json" is dropped as its repeat. Case counts, so "/p/X.json" is a
  // different file.
  EXPECT_EQ(dedupe_paths({"/p/.mcp.json", "/p/./.mcp.json", "/p//x.json", "/p/x.json", "/p/X.json"}),
            (std::vector<fs::path>{"/p/.mcp.json", "/p//x.json", "/p/X.json"}));
}

TEST(PluginMcpServers, EnabledPluginsFilesThenInlineAndBrokenPluginsSkipped) {
  auto folder = os::TempFolder::create();
  ASSERT_TRUE(folder);
  const fs::path work = folder->path() / "work";
  const fs::path plugins = work / ".agents/plugins";
  auto write = [](const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  // Files first (the default, then the declared one), then the inline servers.
  write(plugins / "a-files/plugin.json",
        R"({"name":"a-files","mcpServers":{"paths":["./more.json","./.mcp.json","./missing.json"]}})");
  // The manifest names ./.mcp.json again, yet "one" appears once, because the default file and the
  // declared one are the same path. ./missing.json is passed over without a warning.
  write(plugins / "a-files/.mcp.json", R"({"mcpServers":{"one":{"command":"c1"}}})");
  write(plugins / "a-files/more.json", R"({"mcpServers":{"two":{"command":"c2"}}})");
  // This manifest has no name, so the servers take the folder's name as their prefix.
  write(plugins / "b-inline/plugin.json", R"({"mcpServers":{"in":{"command":"ci"}}})");
  write(plugins / "b-inline/.mcp.json", R"({"mcpServers":{"file":{"command":"cf"}}})");
  // One bad file drops every server of its plugin.
  write(plugins / "c-broken/plugin.json", R"({"mcpServers":"./bad.json"})");
  write(plugins / "c-broken/.mcp.json", R"({"mcpServers":{"kept":{"command":"k"}}})");
  write(plugins / "c-broken/bad.json", R"({"mcpServers":{"s":{"url":"u"}}})");
  // The path is refused by its form alone; no outside.json is ever created.
  write(plugins / "d-escape/plugin.json", R"({"mcpServers":"../outside.json"})");
  write(plugins / "e-exclusive/plugin.json", R"({"mcpServers":{"paths":"./only.json","exclusive":true}})");
  // "exclusive" takes the default file out, so "skipped" must not turn up in the list.
  write(plugins / "e-exclusive/.mcp.json", R"({"mcpServers":{"skipped":{"command":"x"}}})");
  write(plugins / "e-exclusive/only.json", R"({"mcpServers":{"only":{"command":"x"}}})");
  // A folder in the place of .mcp.json gives neither servers nor a warning.
  fs::create_directories(plugins / "f-folder/.mcp.json");
  fs::create_directories(folder->path() / "cfg");
  // The folder is trusted with whatever it starts.
  std::ofstream(folder->path() / "cfg" / "config.yaml") << "plugins:\n  " << (plugins / "off").string()
                                                        << ":\n    enabled: false\ntrusted_folders:\n  '"
                                                        << fs::weakly_canonical(work).string() << "': {trusted: true}\n";
  // A sound server in a plugin that the config turns off by its full path. It would be in the list
  // if that setting were not honoured.
  write(plugins / "off/.mcp.json", R"({"mcpServers":{"off":{"command":"x"}}})");
  // HOME points into the temp folder, so plugins installed for whoever runs the test cannot add
  // names or warnings.
  os::MapEnvironment env{{"HOME", (folder->path() / "home").string()}};
  auto config = config::Config::for_folder(folder->path() / "cfg", env);

  // Empties the capture, so that only lines logged by the load below are counted.
  tovan::log_capture::LogCapture::get().take();
  std::vector<std::string> names;
  for (const auto& c : load_plugin_mcp_servers(work, *config)) names.push_back(c.name());
  EXPECT_EQ(names, (std::vector<std::string>{"a-files:one", "a-files:two", "b-inline:file", "b-inline:in",
                                             "e-exclusive:only"}));
  const std::string warning = "WARN tovan::plugins::mcp_servers Failed to load plugin MCP servers; skipping ";
  std::vector<std::string> warnings;
  for (auto& line : tovan::log_capture::LogCapture::get().take()) {
    if (line.starts_with("WARN")) warnings.push_back(std::move(line));
  }
  // The declared path is joined as written, hence the "/./" in the expected parse error.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                warning + "plugin=c-broken root=" + (plugins / "c-broken").string() + " error=Failed to parse " +
                    (plugins / "c-broken/./bad.json").string(),
                warning + "plugin=d-escape root=" + (plugins / "d-escape").string() +
                    " error=Open Plugins component paths must start with './': ../outside.json",
            }));
}

}  // namespace
}  // namespace tovan::plugins::mcp_servers

namespace tovan::plugins::mcp_servers {
namespace {

// What an install checks before it copies anything: inline servers, then .mcp.json and
// the declared files; the first failure stops it.
TEST(PluginMcpServerValidation, InlineThenFilesFirstFailureWins) {
  // A case without a declaration stands for a manifest that names no servers; the default
  // .mcp.json is still checked then.
  struct Case {
    std::string label;
    std::optional<std::string> declaration;
    std::map<std::string, std::string> files;
    std::string error;  // empty: passes
  };
  // An inline declaration maps server names straight to servers, so a document-shaped one does not
  // parse. A repeated "command" passes here with its last value, though parse_mcp_servers_document
  // refuses it. The exclusive case passes although .mcp.json is broken and only.json does not
  // exist: the first is not read, and a missing declared file is no error.
  const std::vector<Case> cases = {
      {"nothing declared", std::nullopt, {}, ""},
      {"inline and file both fine", R"({"in":{"command":"x"}})", {{".mcp.json", R"({"mcpServers":{"f":{"command":"y"}}})"}}, ""},
      {"blank inline command", R"({"in":{"command":"  "}})", {}, "Open Plugins MCP server 'in' command must not be empty"},
      {"document-shaped inline", R"({"mcpServers":{"s":{"command":"x"}}})", {}, "Failed to parse inline Open Plugins MCP servers"},
      {"a repeated key keeps its last value", std::nullopt,
       {{".mcp.json", R"({"mcpServers":{"s":{"command":"  ","command":"x"}}})"}}, ""},
      {"null servers", std::nullopt, {{".mcp.json", R"({"mcpServers":null})"}}, "invalid type: null, expected a map"},
      {"missing command", std::nullopt, {{".mcp.json", R"({"mcpServers":{"s":{}}})"}}, "missing field `command`"},
      {"not json", std::nullopt, {{".mcp.json", "{"}}, "Failed to parse "},
      {"exclusive reads only the named file", R"({"paths":"./only.json","exclusive":true})",
       {{".mcp.json", "{"}}, ""},
      {"path leaving the plugin", R"("./a/../../x.json")", {}, "Open Plugins component paths must stay within the plugin: ./a/../../x.json"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that a broken .mcp.json cannot leak into the next one.
    auto dir = *os::TempFolder::create();
    for (const auto& [name, text] : c.files) std::ofstream(dir.path() / name) << text;
    std::optional<Json> declaration;
    if (c.declaration) declaration = Json::parse(*c.declaration);
    auto r = validate_plugin_mcp_servers(dir.path(), declaration);
    if (c.error.empty()) {
      // The message is built only when the check fails, so error() is not called on a success.
      EXPECT_TRUE(r) << c.label << ": " << r.error().display_chain();
    } else {
      ASSERT_FALSE(r) << c.label;
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.label << ": " << r.error().message();
    }
  }
}

}  // namespace
}  // namespace tovan::plugins::mcp_servers
