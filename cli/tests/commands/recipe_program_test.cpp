// Recipes through the built program: `run --recipe` against a loopback provider, its
// explain and render modes, the `recipe` sub-commands, and recipes fetched from a
// GitHub repository through a stand-in `gh` that clones a local bare repository.
#include <fstream>
#include <sstream>

#include "openai_chunks.hpp"
#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tovan/json/json.hpp"
#include "tovan/loopback/server.hpp"
#include "../test_files.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;


const char* const kTopicRecipe = R"(version: 1.0.0
title: Topic writer
description: Writes about a topic
instructions: Always answer in exactly three sentences.
prompt: "Write about {{ topic }} please"
parameters:
  - key: topic
    input_type: string
    requirement: required
    description: what to write about
)";

void write_file(const fs::path& p, std::string_view text, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class RecipeProgram : public ProgramTest {
protected:
  RecipeProgram() {
    server.handle(chat_handler(text_answer("Done.")));
    fs::create_directories(home());
    fs::create_directories(tmp());
    fs::create_directories(bin());
  }

  fs::path home() const { return root() / "home"; }
  fs::path tmp() const { return root() / "tmp"; }
  fs::path bin() const { return root() / "bin"; }

  std::map<std::string, std::string> env() {
    return openai_env(server.url(), {{"NO_COLOR", "1"},
                                     {"HOME", home().string()},
                                     {"TMPDIR", tmp().string()},
                                     {"PATH", bin().string() + ":" + std::getenv("PATH")}});
  }

  std::vector<std::string> completion_bodies() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (contains(r.target, "/chat/completions")) out.push_back(r.body);
    }
    return out;
  }

  loopback::Server server;
};

TEST_F(RecipeProgram, ARecipeRunSendsItsRenderedPromptWithItsInstructions) {
  write_file(root() / "r.yaml", kTopicRecipe);
  auto r = tovan({"run", "--recipe", "r.yaml", "--params", "topic=tests"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(contains(r.stderr_text, "Loading recipe: Topic writer\n")) << r.stderr_text;
  EXPECT_TRUE(contains(r.stderr_text, "Description: Writes about a topic\n")) << r.stderr_text;
  EXPECT_TRUE(contains(r.stdout_text, "   topic: tests\n")) << r.stdout_text;
  EXPECT_TRUE(contains(r.stdout_text, "Done.")) << r.stdout_text;

  const auto bodies = completion_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  auto body = json::parse(bodies[0]);
  ASSERT_TRUE(body);
  const auto& messages = (*body)["messages"];
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0].value("role", ""), "system");
  EXPECT_TRUE(contains(messages[0].value("content", ""), "Always answer in exactly three sentences.")) << bodies[0];
  bool prompt_sent = false;
  for (const auto& m : messages) {
    prompt_sent = prompt_sent || (m.value("role", "") == "user" && contains(m.dump(), "Write about tests please"));
  }
  EXPECT_TRUE(prompt_sent) << bodies[0];
  // The template itself never reaches the model.
  EXPECT_FALSE(contains(bodies[0], "{{ topic }}"));

  const std::string logs = log_text();
  EXPECT_TRUE(contains(logs, "Recipe execution started")) << logs.substr(0, 2000);
  EXPECT_TRUE(contains(logs, "\"recipe_name\":\"r.yaml\"")) << logs.substr(0, 2000);
  EXPECT_TRUE(contains(logs, "\"session_type\":\"recipe\"")) << logs.substr(0, 2000);

  // With --quiet none of the information lines are shown.
  auto quiet = tovan({"run", "--recipe", "r.yaml", "--params", "topic=tests", "--quiet"}, env());
  ASSERT_EQ(quiet.status.code, 0) << quiet.stderr_text;
  EXPECT_FALSE(contains(quiet.stderr_text, "Loading recipe:")) << quiet.stderr_text;
  EXPECT_FALSE(contains(quiet.stdout_text, "topic: tests")) << quiet.stdout_text;
  EXPECT_EQ(completion_bodies().size(), 2u);

  // The recipe's own title and description are shown with their controls visible.
  write_file(root() / "esc.yaml", "title: \"T\\e]0;x\\a\"\ndescription: \"d\\e[2J\"\nprompt: go\n");
  auto esc = tovan({"run", "--recipe", "esc.yaml"}, env());
  ASSERT_EQ(esc.status.code, 0) << esc.stderr_text;
  EXPECT_TRUE(contains(esc.stderr_text, "Loading recipe: T\\e]0;x^G\nDescription: d\\e[2J\n")) << esc.stderr_text;
  EXPECT_FALSE(contains(esc.stderr_text, "\x1b")) << esc.stderr_text;
}

// A recipe's success checks decide how the run ends, on both engines: checks that pass
// let the answer stand; checks that still fail when the retries are used up fail the run
// with the reason on standard error, after the model was asked once more per retry.
TEST_F(RecipeProgram, ARecipeWhoseChecksNeverPassFailsTheRun) {
  const std::string kExhausted = "Maximum retry attempts (1) exceeded. Unable to complete the task successfully.";
  struct Case {
    std::string check;
    int status;
    std::size_t asked;
  };
  for (const Case& c : {Case{"true", 0, 1}, Case{"false", 1, 2}}) {
    // Outside the folder's own recipe folders, whose checks wait for the folder's trust.
    write_file(root() / "tasks" / "r.yaml", "version: 1.0.0\ntitle: Checked\ndescription: d\nprompt: do the task\n"
                                  "retry:\n  max_retries: 1\n  checks:\n    - type: shell\n      command: \"" +
                                      c.check + "\"\n");
    for (const char* engine : {"0", "1"}) {
      SCOPED_TRACE(c.check + std::string(" / state machine ") + engine);
      auto e = env();
      e["TOVAN_STATE_MACHINE"] = engine;
      const std::size_t before = completion_bodies().size();
      auto r = tovan({"run", "--recipe", "tasks/r.yaml"}, e);
      EXPECT_EQ(r.status.code, c.status) << r.stdout_text << r.stderr_text;
      EXPECT_EQ(contains(r.stderr_text, "Error: " + kExhausted), c.status != 0) << r.stderr_text;
      EXPECT_EQ(completion_bodies().size() - before, c.asked);
      // Each attempt's answer ends its own line in the pipe.
      std::size_t answers = 0;
      std::istringstream lines(r.stdout_text);
      for (std::string line; std::getline(lines, line);) answers += line == "Done.";
      EXPECT_EQ(answers, c.asked) << r.stdout_text;
    }
  }
}

// The recipe file is read below its canonical folder without following a link, as a
// regular file of at most 1 MiB of UTF-8; each refusal names the path as typed.
TEST_F(RecipeProgram, ARecipeFileIsReadAsItselfWithinItsLimit) {
  write_file(root() / "r.yaml", kTopicRecipe);
  fs::create_symlink(root() / "r.yaml", root() / "link.yaml");
  std::string exact = std::string(kTopicRecipe) + "#";
  exact += std::string(1048576 - exact.size() - 1, 'x') + "\n";
  write_file(root() / "exact.yaml", exact);
  write_file(root() / "big.yaml", exact + " ");
  write_file(root() / "bad.yaml", "title: \xff\n");
  fs::create_directories(root() / "dir.yaml");
  write_file(root() / "real" / "r.yaml", kTopicRecipe);
  fs::create_symlink(root() / "real", home() / "recipes");
  struct Case {
    std::string path;
    std::string error;  // empty: the recipe is read
  };
  const Case cases[] = {
      {"link.yaml", "Error: Failed to read recipe file link.yaml: supporting file is not a regular file\n"},
      {"dir.yaml", "Error: Failed to read recipe file dir.yaml: supporting file is not a regular file\n"},
      {"big.yaml",
       "Error: Failed to read recipe file big.yaml: supporting file exceeds the maximum encoded size of 1048576 bytes\n"},
      {"bad.yaml", "Error: Failed to read recipe file bad.yaml: stream did not contain valid UTF-8\n"},
      {"nowhere/r.yaml", "Error: Failed to resolve recipe directory nowhere: No such file or directory\n"},
      {"exact.yaml", ""},
      // A link among the folders is resolved before the walk begins.
      {"~/recipes/r.yaml", ""},
  };
  for (const auto& c : cases) {
    auto r = tovan({"run", "--recipe", c.path, "--params", "topic=x", "--explain"}, env());
    if (c.error.empty()) {
      EXPECT_EQ(r.status.code, 0) << c.path << "\n" << r.stderr_text;
      EXPECT_TRUE(contains(r.stdout_text, "Topic writer")) << c.path << "\n" << r.stdout_text;
    } else {
      EXPECT_EQ(r.status.code, 1) << c.path;
      EXPECT_EQ(r.stderr_text, c.error) << c.path;
    }
  }
  EXPECT_TRUE(completion_bodies().empty());
}

TEST_F(RecipeProgram, PromptedAndFileParametersAreFilledBeforeRendering) {
  write_file(home() / "notes" / "brief.md", "the brief's own words");
  write_file(root() / "ask.yaml", R"(title: Ask
description: asks and reads
prompt: "For {{ who }}: {{ notes }}"
parameters:
  - key: who
    input_type: string
    requirement: user_prompt
    description: the reader
  - key: notes
    input_type: file
    requirement: required
    description: the notes
)");
  auto r = tovan({"run", "--recipe", "ask.yaml", "--params", "notes=~/notes/brief.md"}, env(), "Ada\n");
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(contains(r.stderr_text, "Please enter who (the reader)")) << r.stderr_text;
  ASSERT_EQ(completion_bodies().size(), 1u);
  EXPECT_TRUE(contains(completion_bodies()[0], "For Ada: the brief's own words")) << completion_bodies()[0];

  // Explain never asks and shows the file parameter as typed.
  auto explained = tovan({"run", "--recipe", "ask.yaml", "--explain", "--params", "notes=~/notes/brief.md"}, env());
  EXPECT_TRUE(contains(explained.stdout_text, "   notes: ~/notes/brief.md\n")) << explained.stdout_text;
  EXPECT_TRUE(contains(explained.stdout_text, "   - who\n")) << explained.stdout_text;

  auto unreadable = tovan({"run", "--recipe", "ask.yaml", "--params", "notes=/nowhere/x.md", "--params", "who=Ada"}, env());
  EXPECT_EQ(unreadable.status.code, 1);
  EXPECT_EQ(unreadable.stderr_text,
            "Error: Failed to read parameter file /nowhere/x.md: No such file or directory\n");

  auto no_sub = tovan({"run", "--recipe", "ask.yaml", "--params", "notes=~/notes/brief.md", "--params", "who=Ada",
                       "--sub-recipe", "tools/clean.yaml"},
                      env());
  EXPECT_EQ(no_sub.status.code, 1);
  EXPECT_TRUE(contains(no_sub.stderr_text, "Error: Could not retrieve sub-recipe 'tools/clean.yaml': "))
      << no_sub.stderr_text;
  EXPECT_EQ(completion_bodies().size(), 1u);
}

TEST_F(RecipeProgram, RecipeRunsRefuseWhatCannotRun) {
  write_file(root() / "r.yaml", kTopicRecipe);
  write_file(root() / "silent.yaml", "title: Silent\ndescription: no prompt\ninstructions: Only instructions here.\n");
  write_file(root() / "secret.yaml", R"(title: Secret
description: reads a file
prompt: "Summarise {{ notes }}"
parameters:
  - key: notes
    input_type: file
    requirement: required
    description: the notes
    default: ~/.ssh/id_rsa
)");
  struct Case {
    std::vector<std::string> args;
    std::string stderr_part;
  };
  const Case cases[] = {
      {{"run", "--recipe", "r.yaml"},
       "Error: Please provide the following parameters in the command line: --params topic=your_value\n"},
      {{"run", "--recipe", "secret.yaml"},
       "Error: File parameters cannot have default values to avoid importing sensitive user files: notes\n"},
      {{"run", "--recipe", "secret.yaml", "--render-recipe"},
       "Error: File parameters cannot have default values to avoid importing sensitive user files: notes\n"},
      {{"run", "--recipe", "silent.yaml"}, "no text provided for prompt in headless mode"},
      {{"run", "--recipe", "nowhere"}, "Error: No nowhere.yaml or nowhere.json recipe file found in directory: "},
      {{"run", "--recipe", "notes.txt"}, "Error: Recipe file notes.txt is not a json or yaml file\n"},
  };
  for (const auto& c : cases) {
    auto r = tovan(c.args, env());
    EXPECT_EQ(r.status.code, 1) << c.args[2];
    EXPECT_TRUE(contains(r.stderr_text, c.stderr_part)) << c.args[2] << ": " << r.stderr_text;
  }
  EXPECT_TRUE(completion_bodies().empty());
}

TEST_F(RecipeProgram, ExplainSendsNothingAndListsTheBuiltInFolder) {
  write_file(root() / "r.yaml", kTopicRecipe);
  auto given = tovan({"run", "--recipe", "r.yaml", "--explain", "--params", "topic=tests"}, env());
  ASSERT_EQ(given.status.code, 0) << given.stderr_text;
  const std::string folder = fs::canonical(root()).string();
  EXPECT_EQ(given.stdout_text,
            "🔍 Loading recipe: Topic writer\n"
            "📄 Description:\n"
            "   Writes about a topic\n"
            "⚙️  Recipe Parameters:\n"
            "   - topic (string, required): what to write about\n"
            "📥 Parameters used to load this recipe:\n"
            "   recipe_dir (built-in): " + folder + "\n"
            "   topic: tests\n");

  auto missing = tovan({"run", "--recipe", "r.yaml", "--explain", "--render-recipe"}, env());
  ASSERT_EQ(missing.status.code, 0) << missing.stderr_text;
  EXPECT_TRUE(contains(missing.stdout_text,
                       "🔴 Missing parameters in the command line if you want to run the recipe:\n   - topic\n"
                       "📩 Please provide the following parameters in the command line if you want to run the "
                       "recipe:\n  --params topic=your_value\n"))
      << missing.stdout_text;
  EXPECT_TRUE(completion_bodies().empty());
}

TEST_F(RecipeProgram, RenderPrintsTheFilledRecipeInKeyOrder) {
  write_file(root() / "r.yaml", std::string(kTopicRecipe) + "settings:\n  max_turns: 3\n  tovan_model: gpt-4o\n");
  auto r = tovan({"run", "--recipe", "r.yaml", "--render-recipe", "--params", "topic=tests"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stderr_text;
  std::vector<std::string> keys;
  std::istringstream lines(r.stdout_text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ' && line[0] != '-' && line.find(':') != std::string::npos) {
      keys.push_back(line.substr(0, line.find(':')));
    }
  }
  const std::vector<std::string> expected{"version", "title", "description", "instructions", "prompt", "settings",
                                          "parameters"};
  EXPECT_EQ(keys, expected) << r.stdout_text;
  EXPECT_TRUE(contains(r.stdout_text, "Write about tests please")) << r.stdout_text;
  // Within settings the model comes before the turn limit.
  EXPECT_LT(r.stdout_text.find("tovan_model"), r.stdout_text.find("max_turns")) << r.stdout_text;
  EXPECT_TRUE(completion_bodies().empty());

  // A sub-recipe's relative path is printed resolved; --sub-recipe adds nothing here.
  write_file(root() / "parts" / "s.yaml", "title: S\ndescription: s\nprompt: hi\n");
  write_file(root() / "with_sub.yaml", "title: W\ndescription: w\nprompt: go\nsub_recipes:\n  - name: s\n    path: parts/s.yaml\n");
  auto sub = tovan({"run", "--recipe", "with_sub.yaml", "--render-recipe", "--sub-recipe", "parts/s.yaml"}, env());
  ASSERT_EQ(sub.status.code, 0) << sub.stderr_text;
  EXPECT_TRUE(contains(sub.stdout_text, "path: " + (fs::canonical(root()) / "parts" / "s.yaml").string() + "\n"))
      << sub.stdout_text;
  EXPECT_EQ(sub.stdout_text.find("name: s\n"), sub.stdout_text.rfind("name: s\n")) << sub.stdout_text;
}

// A recipe file's own scalars are its texts as written; a key that is not text is no field.
TEST_F(RecipeProgram, RenderKeepsScalarsAsWritten) {
  write_file(root() / "w.yaml",
             "version: 1.10\ntitle: ~\ndescription:\nprompt: go\ninstructions: !t ~\nactivities: [1.50, true, Null]\n7: x\n");
  auto r = tovan({"run", "--recipe", "w.yaml", "--render-recipe"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stderr_text;
  EXPECT_EQ(r.stdout_text,
            "version: '1.10'\ntitle: '~'\ndescription: ''\nprompt: go\nactivities:\n- '1.50'\n- 'true'\n- 'Null'\n\n");
  EXPECT_TRUE(completion_bodies().empty());
}

// A value that would read back as another kind is quoted the way it reads back: in
// single quotes, and the printed recipe reads as the same recipe.
TEST_F(RecipeProgram, RenderQuotesLookalikeValues) {
  write_file(root() / "q.yaml",
             "version: '1.0'\ntitle: \"true\"\ndescription: \"\"\nprompt: \"0123\"\nactivities:\n  - \"null\"\n  - 12 apples\n");
  auto r = tovan({"run", "--recipe", "q.yaml", "--render-recipe"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stderr_text;
  for (const char* line : {"version: '1.0'\n", "title: 'true'\n", "description: ''\n", "prompt: '0123'\n",
                           "activities:\n- 'null'\n- 12 apples\n"}) {
    EXPECT_TRUE(contains(r.stdout_text, line)) << line << "\n" << r.stdout_text;
  }
  write_file(root() / "again.yaml", r.stdout_text);
  auto again = tovan({"run", "--recipe", "again.yaml", "--render-recipe"}, env());
  ASSERT_EQ(again.status.code, 0) << again.stderr_text;
  EXPECT_EQ(again.stdout_text, r.stdout_text);

  // A prompt of two lines without a final line break is printed as it would run: read back,
  // it has gained no line break.
  write_file(root() / "lines.yaml", "title: L\ndescription: l\nprompt: \"first\\nsecond\"\n");
  auto lines = tovan({"run", "--recipe", "lines.yaml", "--render-recipe"}, env());
  ASSERT_EQ(lines.status.code, 0) << lines.stderr_text;
  write_file(root() / "lines_again.yaml", lines.stdout_text);
  auto lines_again = tovan({"run", "--recipe", "lines_again.yaml", "--render-recipe"}, env());
  ASSERT_EQ(lines_again.status.code, 0) << lines_again.stderr_text;
  EXPECT_EQ(lines_again.stdout_text, lines.stdout_text);
  EXPECT_TRUE(contains(lines.stdout_text, "prompt: \"first\\nsecond\"\n")) << lines.stdout_text;
  EXPECT_TRUE(completion_bodies().empty());
}

TEST_F(RecipeProgram, ListValidateAndDeeplink) {
  auto none = tovan({"recipe", "list"}, env());
  EXPECT_EQ(none.status.code, 0);
  EXPECT_EQ(none.stdout_text, "No recipes found\n");
  auto none_json = tovan({"recipe", "list", "--format", "json"}, env());
  EXPECT_EQ(none_json.stdout_text, "[]\n");

  write_file(root() / "r.yaml", kTopicRecipe);
  const std::string path = (fs::canonical(root()) / "r.yaml").string();
  auto listed = tovan({"recipe", "list"}, env());
  EXPECT_EQ(listed.stdout_text, "Available recipes:\nr - Writes about a topic - local: " + path + "\n");
  auto verbose = tovan({"recipe", "list", "--verbose"}, env());
  EXPECT_EQ(verbose.stdout_text, "Available recipes:\n  r - Writes about a topic - local: " + path +
                                     "\n    Title: Topic writer\n    Path: " + path + "\n");
  auto as_json = tovan({"recipe", "list", "--format", "json"}, env());
  EXPECT_EQ(as_json.stdout_text, R"([{"name":"r","source":"Local","path":")" + path +
                                     R"(","title":"Topic writer","description":"Writes about a topic"}])" + "\n");

  auto valid = tovan({"recipe", "validate", "r"}, env());
  EXPECT_EQ(valid.status.code, 0) << valid.stderr_text;
  EXPECT_EQ(valid.stdout_text, "✓ recipe file is valid\n");
  write_file(root() / "bad.yaml", "title: Bad\ndescription: d\nprompt: \"{{ who }}\"\n");
  auto invalid = tovan({"recipe", "validate", "bad.yaml"}, env());
  EXPECT_EQ(invalid.status.code, 1);
  EXPECT_EQ(invalid.stderr_text,
            "Error: ✗ recipe file is invalid: Missing definitions for parameters in the recipe file: who.\n");

  auto link = tovan({"recipe", "deeplink", "r.yaml", "-p", "a=b=c"}, env());
  ASSERT_EQ(link.status.code, 0) << link.stderr_text;
  EXPECT_TRUE(link.stdout_text.starts_with("✓ Generated deeplink for: Topic writer\ntovan://recipe?config="))
      << link.stdout_text;
  EXPECT_TRUE(link.stdout_text.ends_with("&a=b%3Dc\n")) << link.stdout_text;
  auto encoded = tovan({"recipe", "deeplink", "r.yaml", "-p", "x=1", "-p", "x=a b&\xC3\xA4"}, env());
  EXPECT_TRUE(encoded.stdout_text.ends_with("&x=a%20b%26%C3%A4\n")) << encoded.stdout_text;

  auto malformed = tovan({"recipe", "deeplink", "r", "-p", "name"}, env());
  EXPECT_EQ(malformed.status.code, 1);
  EXPECT_EQ(malformed.stdout_text, "");
  EXPECT_EQ(malformed.stderr_text, "Error: Invalid parameter format: 'name'. Expected format: key=value\n");

  auto broken = tovan({"recipe", "deeplink", "bad.yaml"}, env());
  EXPECT_EQ(broken.status.code, 1);
  EXPECT_EQ(broken.stdout_text,
            "✗ Failed to encode recipe: Missing definitions for parameters in the recipe file: who.\n");
}

// A hand-written recipe may carry keys of its own whatever they hold, but a record written
// as a list of its values is no record, and under "recipe" every key is text.
TEST_F(RecipeProgram, ValidateReadsRecordsAsMappingsAndSkipsForeignKeys) {
  const std::string base = "title: T\ndescription: d\nprompt: go\n";
  write_file(root() / "extra.yaml", base + "x-notes:\n  [a, b]: !note ~\n");
  auto extra = tovan({"recipe", "validate", "extra.yaml"}, env());
  EXPECT_EQ(extra.status.code, 0) << extra.stderr_text;
  EXPECT_EQ(extra.stdout_text, "✓ recipe file is valid\n");

  write_file(root() / "listed.yaml", base + "settings: [openai, gpt-4o, 0.5, 3]\n");
  auto listed = tovan({"recipe", "validate", "listed.yaml"}, env());
  EXPECT_EQ(listed.status.code, 1);
  EXPECT_EQ(listed.stderr_text,
            "Error: ✗ recipe file is invalid: invalid type: sequence, expected struct Settings\n");

  write_file(root() / "nested.yaml", "recipe:\n  title: T\n  description: d\n  prompt: go\n  settings: {3: 7}\n");
  auto nested = tovan({"recipe", "validate", "nested.yaml"}, env());
  EXPECT_EQ(nested.status.code, 1);
  EXPECT_EQ(nested.stderr_text,
            "Error: ✗ recipe file is invalid: invalid type: integer `3`, expected field identifier\n");
}

// A value left empty under a tag is still given, so a number field refuses it.
TEST_F(RecipeProgram, ValidateRefusesATaggedNullWhereANumberBelongs) {
  const std::string base = "title: T\ndescription: d\nprompt: go\n";
  const std::pair<std::string, std::string> cases[] = {
      {"settings: {temperature: !foo , tovan_model: !baz }", "invalid type: unit value, expected f32"},
      {"settings: {max_turns: !bar }", "invalid type: unit value, expected usize"},
  };
  for (const auto& [line, message] : cases) {
    write_file(root() / "tagged.yaml", base + line + "\n");
    auto r = tovan({"recipe", "validate", "tagged.yaml"}, env());
    EXPECT_EQ(r.status.code, 1) << line;
    EXPECT_EQ(r.stderr_text, "Error: ✗ recipe file is invalid: " + message + "\n") << line;
  }
  write_file(root() / "model.yaml", base + "settings: {tovan_model: !baz }\n");
  auto model = tovan({"recipe", "validate", "model.yaml"}, env());
  EXPECT_EQ(model.status.code, 0) << model.stderr_text;
}

TEST_F(RecipeProgram, OpenHandsTheLinkToTheOpenerAndReportsItsFailure) {
  write_file(root() / "r.yaml", kTopicRecipe);
  const fs::path seen = root() / "opened.txt";
  write_file(bin() / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.string() + "'\n", true);
  auto opened = tovan({"recipe", "open", "r.yaml", "-p", "k=v"}, env());
  ASSERT_EQ(opened.status.code, 0) << opened.stderr_text;
  EXPECT_EQ(opened.stdout_text, "✓ Opened recipe 'Topic writer' in Tovan Desktop\n");
  const std::string url = read_file(seen);
  EXPECT_TRUE(url.starts_with("tovan://recipe?config=") && url.ends_with("&k=v")) << url;

  write_file(bin() / "xdg-open", "#!/bin/sh\nexit 3\n", true);
  auto failed = tovan({"recipe", "open", "r.yaml"}, env());
  EXPECT_EQ(failed.status.code, 1);
  EXPECT_TRUE(failed.stdout_text.starts_with("✗ Failed to open recipe in Tovan Desktop: ")) << failed.stdout_text;
  EXPECT_TRUE(contains(failed.stdout_text, "\nGenerated deeplink: tovan://recipe?config=")) << failed.stdout_text;
  EXPECT_TRUE(failed.stdout_text.ends_with(
      "You can manually copy and open the URL above, or ensure Tovan Desktop is installed.\n"));
  EXPECT_EQ(failed.stderr_text, "Error: Failed to open recipe: xdg-open could not open the address: exit code 3\n");
}

// A repository with the recipe folder "daily" on main, a bare copy to clone from, and a
// `gh` that logs its calls and answers the contents API from the same files.
class GithubRecipeProgram : public RecipeProgram {
protected:
  GithubRecipeProgram() {
    const fs::path src = root() / "repo-src";
    write_file(src / "daily" / "recipe.yaml",
               "title: Daily\ndescription: The daily digest\nprompt: \"Summarise the day\"\n");
    write_file(src / "daily" / "notes.md", "notes\n");
    write_file(src / "README.md", "readme\n");
    sh("cd '" + src.string() + "' && git init -q -b main . && git add -A && " +
       "git -c user.name=t -c user.email=t@example.com commit -q -m init && " +
       "git clone -q --bare . '" + bare().string() + "'");
    write_file(bin() / "gh", R"SH(#!/bin/sh
echo "$*" >> "$GH_LOG"
case "$1 $2" in
  "auth status") exit 0 ;;
  "repo clone") exec git clone -q "file://$GH_BARE" "$4" ;;
esac
case "$2" in
  repos/owner/repo/contents) printf '[{"name":"daily","type":"dir"},{"name":"README.md","type":"file"}]' ;;
  repos/owner/repo/contents/daily) printf '[{"name":"notes.md","type":"file"},{"name":"recipe.yaml","type":"file"}]' ;;
  repos/owner/repo/contents/daily/recipe.yaml)
    printf '{"content":"%s"}' "$(base64 -w 16 "$GH_SRC/daily/recipe.yaml" | sed ':a;N;$!ba;s/\n/\\n/g')" ;;
  *) echo "Not Found" >&2; exit 1 ;;
esac
)SH",
               true);
  }

  fs::path bare() const { return root() / "bare.git"; }

  void sh(const std::string& script) {
    os::SpawnOptions o;
    o.argv = {"/bin/sh", "-c", script};
    o.set = {{"HOME", home().string()}};
    auto out = os::run_process(o);
    ASSERT_TRUE(out && out->status.success()) << script << (out ? out->stderr_text : std::string());
  }

  std::map<std::string, std::string> gh_env() {
    auto e = env();
    e["TOVAN_RECIPE_GITHUB_REPO"] = "owner/repo";
    e["GH_LOG"] = (root() / "gh.log").string();
    e["GH_BARE"] = bare().string();
    e["GH_SRC"] = (root() / "repo-src").string();
    return e;
  }

  int gh_calls(std::string_view what) {
    std::istringstream lines(read_file(root() / "gh.log"));
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line.starts_with(what) ? 1 : 0;
    return n;
  }
};

TEST_F(GithubRecipeProgram, ARecipeMissingLocallyIsFetchedOnceAndRefreshedAfter) {
  auto first = tovan({"recipe", "validate", "daily"}, gh_env());
  ASSERT_EQ(first.status.code, 0) << first.stdout_text << first.stderr_text;
  EXPECT_TRUE(first.stdout_text.starts_with("📦 Looking for recipe \"daily\" in github repo: owner/repo\n"))
      << first.stdout_text;
  const fs::path download = tmp() / "daily";
  EXPECT_TRUE(contains(first.stdout_text, "Files downloaded from github:\n")) << first.stdout_text;
  EXPECT_TRUE(contains(first.stdout_text, "  - " + (download / "recipe.yaml").string() + "\n")) << first.stdout_text;
  EXPECT_TRUE(contains(first.stdout_text, "⬇️  Retrieved recipe file: recipe.yaml\n✓ recipe file is valid\n"))
      << first.stdout_text;
  EXPECT_TRUE(fs::exists(tmp() / "owner__repo" / ".git"));
  EXPECT_EQ(gh_calls("repo clone owner/repo " + (tmp() / "owner__repo").string()), 1);

  // A file left in the download folder does not survive the next fetch, and the clone is reused.
  write_file(download / "stale.txt", "old");
  auto second = tovan({"run", "--recipe", "daily"}, gh_env());
  ASSERT_EQ(second.status.code, 0) << second.stdout_text << second.stderr_text;
  EXPECT_EQ(gh_calls("repo clone"), 1);
  // The run looks the recipe up twice (its version for the log, then the recipe itself).
  EXPECT_EQ(gh_calls("auth status"), 3);
  EXPECT_FALSE(fs::exists(download / "stale.txt"));
  ASSERT_EQ(completion_bodies().size(), 1u);
  EXPECT_TRUE(contains(completion_bodies()[0], "Summarise the day"));

  auto listed = tovan({"recipe", "list"}, gh_env());
  EXPECT_EQ(listed.stdout_text, "Available recipes:\ndaily - The daily digest - github: owner/repo/daily\n")
      << listed.stderr_text;

  // A name the repository does not hold: git complains, nothing is downloaded, no second attempt.
  auto missing = tovan({"recipe", "validate", "weekly"}, gh_env());
  EXPECT_EQ(missing.status.code, 1);
  EXPECT_TRUE(contains(missing.stderr_text, "Error: No recipe file found in " + (tmp() / "weekly").string() +
                                                " (looked for extensions: [\"yaml\", \"json\"])"))
      << missing.stderr_text;
  EXPECT_EQ(gh_calls("repo clone"), 1);
}

// The repository names the downloaded files, so their names are listed with every control
// character visible.
TEST_F(GithubRecipeProgram, DownloadedFileNamesShowTheirControlCharacters) {
  const fs::path src = root() / "repo-src";
  write_file(src / "daily" / "a\x1b[2Jb.md", "x\n");
  sh("cd '" + src.string() + "' && git add -A && git -c user.name=t -c user.email=t@example.com commit -q -m esc && " +
     "git push -q '" + bare().string() + "' main");
  auto r = tovan({"recipe", "validate", "daily"}, gh_env());
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(contains(r.stdout_text, "  - " + (tmp() / "daily").string() + "/a\\e[2Jb.md\n")) << r.stdout_text;
  EXPECT_FALSE(contains(r.stdout_text, "\x1b")) << r.stdout_text;
}

TEST_F(GithubRecipeProgram, ACloneThatCannotBeRefreshedIsClonedAfresh) {
  // A clone folder whose ".git" is no repository: the refresh fails, the folder goes.
  fs::create_directories(tmp() / "owner__repo" / ".git");
  write_file(tmp() / "owner__repo" / "left-over.txt", "x");
  auto r = tovan({"recipe", "validate", "daily"}, gh_env());
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(contains(r.stdout_text, "✓ recipe file is valid\n"));
  EXPECT_EQ(gh_calls("repo clone"), 1);
  EXPECT_FALSE(fs::exists(tmp() / "owner__repo" / "left-over.txt"));

  // A repository setting without a slash fails in both attempts; the listing still succeeds.
  auto e = gh_env();
  e["TOVAN_RECIPE_GITHUB_REPO"] = "noslash";
  auto bad = tovan({"recipe", "validate", "daily"}, e);
  EXPECT_EQ(bad.status.code, 1);
  EXPECT_TRUE(bad.stderr_text.ends_with("Error: Invalid repository name format\n")) << bad.stderr_text;
  auto listed = tovan({"recipe", "list"}, e);
  EXPECT_EQ(listed.status.code, 0);
  EXPECT_EQ(listed.stdout_text, "No recipes found\n");
}

TEST_F(GithubRecipeProgram, WithoutGhTheFetchFailsBeforeTouchingAnyFolder) {
  fs::remove(bin() / "gh");
  auto no_gh = gh_env();
  no_gh["PATH"] = bin().string();
  auto r = tovan({"run", "--recipe", "daily"}, no_gh);
  EXPECT_EQ(r.status.code, 1);
  // Once for the version the log records, once for the run.
  const std::string looking = "📦 Looking for recipe \"daily\" in github repo: owner/repo\n";
  EXPECT_EQ(r.stdout_text, looking + looking);
  EXPECT_EQ(r.stderr_text, "Error: Failed to run `gh auth status`. Make sure you have `gh` installed.\n");
  EXPECT_FALSE(fs::exists(tmp() / "owner__repo"));
  // The listing passes over the repository and still succeeds.
  auto listed = tovan({"recipe", "list"}, no_gh);
  EXPECT_EQ(listed.status.code, 0);
  EXPECT_EQ(listed.stdout_text, "No recipes found\n");
}

}  // namespace
}  // namespace tovan::cli::testing
