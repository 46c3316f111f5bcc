/*
 * Checks the TypeScript text made from registered function descriptors: a listing of signatures,
 * details for chosen functions, and a map of SDK files with a README. Expected texts are written
 * out in full, so spacing and blank lines are part of the contract. The last tests cover a refused
 * registration, copying an instance, and reading the `functions` argument into pairs of namespace
 * and name.
 */
#include <tovan/code_mode/runtime_instance.hpp>

#include <gtest/gtest.h>

namespace tovan::code_mode {
namespace {

// The namespace comes first here but second in the aggregate, where the name leads. The default
// schema has one required string, hence `command: string;` without a question mark in the expected
// texts; the output schema stays empty, which gives `Promise<any>`.
FunctionDescriptor descriptor(std::optional<std::string> ns, std::string name, std::optional<std::string> description,
    std::string_view schema = R"({"type":"object","properties":{"command":{"type":"string"}},"required":["command"]})") {
  return {std::move(name), std::move(ns), std::move(description), Json::parse(schema), std::nullopt};
}

constexpr std::string_view kReadmeHeader =
    "# TypeScript SDK\nUsage: `Namespace.fn({ params })` \xe2\x80\x94 each .d.ts has the InputType, OutputType, and fn "
    "signature.\n`cat <path>.d.ts` before calling \xe2\x80\x94 param names cannot be inferred.\n\n";

TEST(RuntimeInstance, ListingGroupsSignaturesByNamespace) {
  RuntimeInstance instance;
  // Three schemas give three parameter forms: a required property makes `input` mandatory, only
  // optional properties add the default `= {}`, and no properties drop the parameter altogether.
  ASSERT_TRUE(instance.register_function(descriptor("developer", "shell", "Run a command")));
  ASSERT_TRUE(instance.register_function(descriptor("developer", "list_dir", std::nullopt, R"({"type":"object","properties":{"path":{"type":"string"}}})")));
  ASSERT_TRUE(instance.register_function(descriptor(std::nullopt, "ping", std::nullopt, R"({"type":"object"})")));
  EXPECT_EQ(instance.function_listing(),
      "namespace Developer {\n"
      "  /**\n"
      "   * Run a command\n"
      "   */\n"
      "  export async function shell(input: ShellInput): Promise<any>\n"
      "\n"
      "  export async function listDir(input: ListDirInput = {}): Promise<any>\n"
      "}\n"
      "\n"
      "namespace Tools {\n"
      "  export async function ping(): Promise<any>\n"
      "}\n");
  EXPECT_EQ(instance.function_count(), 3u);
  // identifier() joins the raw namespace and name with two underscores, so `developer` keeps its
  // small letter while the listing shows `Developer`. Without a namespace it is the bare name,
  // with no `Tools` prefix.
  EXPECT_EQ(instance.functions()[2].second->identifier(), "ping");
  EXPECT_EQ(instance.functions()[0].second->identifier(), "developer__shell");
  EXPECT_EQ(RuntimeInstance().function_listing(), "");
}

TEST(RuntimeInstance, DetailsFollowRegistrationOrderAndSkipUnknownNames) {
  RuntimeInstance instance;
  ASSERT_TRUE(instance.register_function(descriptor("developer", "shell", std::nullopt)));
  ASSERT_TRUE(instance.register_function(descriptor("developer", "tree", std::nullopt)));
  ASSERT_TRUE(instance.register_function(descriptor("web", "search", std::nullopt)));
  const std::string shell_and_tree =
      "namespace Developer {\n"
      "  export interface ShellInput {\n"
      "    command: string;\n"
      "  }\n"
      "\n"
      "  export async function shell(input: ShellInput): Promise<any>\n"
      "\n"
      "  export interface TreeInput {\n"
      "    command: string;\n"
      "  }\n"
      "\n"
      "  export async function tree(input: TreeInput): Promise<any>\n"
      "}\n";
  // The request puts tree before shell, repeats tree and adds an unknown pair; the answer still
  // has shell first, each function once and nothing for `Nope`.
  EXPECT_EQ(instance.function_details({{"Developer", "tree"}, {"Developer", "shell"}, {"Developer", "tree"}, {"Nope", "x"}}),
      shell_and_tree);
  EXPECT_EQ(instance.function_details({}), "// No namespaces/functions match the request");
  // Lookup goes by the converted TypeScript names and minds case, so the raw `developer` finds
  // nothing. An empty function name does not select the whole namespace either.
  EXPECT_EQ(instance.function_details({{"developer", "shell"}, {"Developer", ""}}),
      "// No namespaces/functions match the request");
  const std::string both = instance.function_details({{"Web", "search"}, {"Developer", "shell"}});
  EXPECT_LT(both.find("namespace Developer"), both.find("namespace Web"));
}

TEST(RuntimeInstance, DetailsCarryInputThenOutputTypes) {
  RuntimeInstance instance;
  // `text` is not listed as required, so it turns into `text?`; having an output schema replaces
  // `any` with `ReadOutput`.
  FunctionDescriptor fn{"read", "files", "Read a file",
      Json::parse(R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})"),
      Json::parse(R"({"type":"object","properties":{"text":{"type":"string"}}})")};
  ASSERT_TRUE(instance.register_function(fn));
  EXPECT_EQ(instance.function_details({{"Files", "read"}}),
      "namespace Files {\n"
      "  export interface ReadInput {\n"
      "    path: string;\n"
      "  }\n"
      "\n"
      "  export interface ReadOutput {\n"
      "    text?: string;\n"
      "  }\n"
      "\n"
      "  /**\n"
      "   * Read a file\n"
      "   */\n"
      "  export async function read(input: ReadInput): Promise<ReadOutput>\n"
      "}\n");
}

TEST(RuntimeInstance, SdkFilesDescribeEveryFunction) {
  EXPECT_TRUE(RuntimeInstance().sdk_files().empty());
  RuntimeInstance instance;
  ASSERT_TRUE(instance.register_function(descriptor("developer", "shell", "Run A Command\nmore")));
  ASSERT_TRUE(instance.register_function(descriptor("developer", "tree", std::nullopt)));
  // The accented capital must come out small in the README, so lowering covers more than ASCII,
  // and the carriage return must not stay on the summary line.
  ASSERT_TRUE(instance.register_function(descriptor("other", "crlf", "\xc3\x89TAT Line\r\nnext")));
  // Both names convert to `textEditor` and share one path. The later registration wins the file,
  // while the README keeps a line for both: four declaration files plus the README make 5.
  ASSERT_TRUE(instance.register_function(descriptor("other", "text_editor", "First")));
  ASSERT_TRUE(instance.register_function(descriptor("other", "textEditor", "Second")));
  const auto& files = instance.sdk_files();
  EXPECT_EQ(files.at("/sdk/README.md"),
      std::string(kReadmeHeader) +
          "## Developer\nDeveloper/shell.d.ts  # run a command\nDeveloper/tree.d.ts\n\n"
          "## Other\nOther/crlf.d.ts  # \xc3\xa9tat line\nOther/textEditor.d.ts  # first\nOther/textEditor.d.ts  # second\n\n");
  EXPECT_EQ(files.size(), 5u);
  EXPECT_NE(files.at("/sdk/Other/textEditor.d.ts").find("Second"), std::string::npos);
  EXPECT_EQ(files.at("/sdk/Developer/tree.d.ts"),
      "export interface TreeInput {\n  command: string;\n}\n\nexport async function tree(input: TreeInput): Promise<any>\n");
}

TEST(RuntimeInstance, RefusedDescriptorLeavesTheInstanceAsItWas) {
  RuntimeInstance instance;
  ASSERT_TRUE(instance.register_function(descriptor("a", "one", std::nullopt)));
  // Held by value, so the comparison after the refusal is against a snapshot and not against the
  // live map.
  const auto before = instance.sdk_files();
  FunctionDescriptor bad{"two", "a", std::nullopt, Json::array({1}), std::nullopt};
  auto refused = instance.register_function(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "input schema must be a JSON object, got array");
  EXPECT_EQ(instance.sdk_files(), before);
  EXPECT_EQ(instance.function_count(), 1u);
}

TEST(RuntimeInstance, CopiesAreIndependent) {
  RuntimeInstance original;
  ASSERT_TRUE(original.register_function(descriptor("a", "one", std::nullopt)));
  RuntimeInstance copy = original;
  ASSERT_TRUE(copy.register_function(descriptor("a", "two", std::nullopt)));
  EXPECT_EQ(original.function_count(), 1u);
  EXPECT_EQ(copy.function_count(), 2u);
  EXPECT_FALSE(original.sdk_files().contains("/sdk/A/two.d.ts"));
}

TEST(FunctionIds, ReadsAndRefusesEntries) {
  struct Case {
    const char* arguments;
    const char* error;  // nullptr: accepted
  };
  // Unknown fields and an empty list are accepted, and so is `Developer.` with nothing after the
  // dot. An entry needs exactly one dot, and one bad entry refuses the whole list, even after a
  // good one.
  const Case cases[] = {
      {R"({"functions":["Developer.shell","Web.search"],"extra":1})", nullptr},
      {R"({"functions":[]})", nullptr},
      {R"({"functions":["Developer."]})", nullptr},
      {R"({})", "missing field `functions`"},
      {R"({"functions":"Developer.shell"})", "invalid type: string \"Developer.shell\", expected a sequence"},
      {R"({"functions":[5]})", "invalid type: integer `5`, expected a string"},
      {R"({"functions":["a.b.c"]})", "Expected format '<mod_name>.<fn_name>', got 'a.b.c'"},
      {R"({"functions":["nodot"]})", "Expected format '<mod_name>.<fn_name>', got 'nodot'"},
      {R"({"functions":[""]})", "Expected format '<mod_name>.<fn_name>', got ''"},
      {R"({"functions":["ok.fine", null]})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto ids = read_function_ids(Json::parse(c.arguments));
    if (c.error == nullptr) {
      EXPECT_TRUE(ids.has_value());
    } else {
      ASSERT_FALSE(ids.has_value());
      EXPECT_EQ(ids.error(), c.error);
    }
  }
  auto ids = read_function_ids(Json::parse(R"({"functions":["Developer.shell"]})"));
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ((*ids)[0].ns, "Developer");
  EXPECT_EQ((*ids)[0].name, "shell");
}

}  // namespace
}  // namespace tovan::code_mode
