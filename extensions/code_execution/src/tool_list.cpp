/*
 * Builds the fixed texts, JSON schemas and tool records that the model sees in each disclosure
 * mode. code_mode_instructions joins the general rules with one workflow text, and code_mode_tools
 * assembles the tools that go with that workflow from description texts, schema builders and
 * annotation hints. Everything is made from constants and the mode, with no shared state. The
 * texts, the schemas and the handlers in the client describe the same tools, so a changed name,
 * field or default has to be changed in all of them.
 */
#include "tovan/code_execution/tool_list.hpp"

#include <string_view>

namespace tovan::code_execution {

namespace {

constexpr std::string_view kSchemaUri = "https://json-schema.org/draft/2020-12/schema";

// Goes in front of each mode's workflow, so it names only execute_typescript, the one tool that
// all three modes offer. It ends without a line feed, because code_mode_instructions adds one.
constexpr std::string_view kGeneral =
    "General:\n"
    "    - BATCH MULTIPLE TOOL CALLS INTO ONE `execute_typescript` CALL.\n"
    "    - These tools exists to reduce round-trips. When a task requires multiple tool calls:\n"
    "        - WRONG: Multiple `execute_typescript` calls, each with one tool\n"
    "        - RIGHT: One `execute_typescript` call with a script that calls all needed tools\n"
    "    - Only `return` and `console.log` data you need, tools could have very large responses.\n"
    "    - IMPORTANT: All tool calls are ASYNC. Use await for each call.";

// list_functions and get_function_details are listed in catalog mode alone, so this text fits no
// other mode.
constexpr std::string_view kWorkflowCatalog =
    "WORKFLOW:\n"
    "    1. Use the `list_functions` and `get_function_details` tools to discover tools signatures and input/output "
    "types.\n"
    "    2. Write ONE script that calls ALL tools needed for the task and execute that script with "
    "`execute_typescript`, no need to import anything, all the namespaces returned by `list_functions` and "
    "`get_function_details` will be available globally.";

constexpr std::string_view kWorkflowFilesystem =
    "WORKFLOW:\n"
    "    1. Use the `execute_bash` to explore the filesystem for available typescript function signatures and their "
    "input/output types.\n"
    "    2. Write ONE script that calls ALL tools needed for the task and execute that script with "
    "`execute_typescript`, no need to import anything, all the namespaces returned by `execute_bash` will be "
    "available.";

// No step here names a lookup tool, since this mode lists execute_typescript alone. Calls go
// through the global invoke, not through namespaces.
constexpr std::string_view kWorkflowSidecar =
    "WORKFLOW:\n"
    "    1. Review all the available tools.\n"
    "    2. Write and execute ONE script via `execute_typescript` that calls ALL tools needed for the task, no need "
    "to import `invoke`, it is globally available.";

// The three description builders make their strings at run time, because kEngineName has to be
// spliced into the middle and a literal can only be joined directly with other literals. The cuts
// fall inside sentences, so the spaces at the edges of the pieces matter.
std::string catalog_typescript_text() {
  std::string text =
      "Execute TypeScript code with access to registered SDK functions.\n\nYour code runs in a TypeScript runtime "
      "with registered SDK functions already imported and available.\n\nCODE STRUCTURE:\nasync function run() {\n"
      "    // Your code here\n    // Call Namespace.functionName() with proper types\n    return result;\n}\n\n"
      "IMPORTANT RULES:\n- You MUST define a `run()` function\n- You MUST NOT call or export any functions from the "
      "root of the script, `run()` will be called automatically\n- ALWAYS batch multiple tool operations into ONE "
      "execute call\n- Functions MUST be called as 'Namespace.functionName'\n- Only registered SDK functions are "
      "available - no fetch(), fs, or other Node/";
  text += kEngineName;
  text += " APIs\n- Variables don't persist between executions\n- Code runs in an isolated ";
  text += kEngineName;
  text +=
      " sandbox\n\nTOKEN USAGE WARNING:\n- This tool could return LARGE responses if your code returns big "
      "objects\n- Filter/map/reduce data IN YOUR CODE before returning\n- Only return specific fields you need\n- "
      "Use console.log() for intermediate results\n\nRETURN TYPE NOTE:\n- Function results are already parsed "
      "JavaScript objects, NOT JSON strings\n- Do NOT call JSON.parse() on results\n- Access properties directly "
      "(e.g., result.data)";
  return text;
}

// Unlike the catalog text, this one allows the work to be split over several calls when the typing
// is unknown and cannot be inferred.
std::string filesystem_typescript_text() {
  std::string text =
      "Execute TypeScript code with SDK functions.\n\nYour code runs in a sandbox with access to SDK functions "
      "discovered via execute_bash.\nFunctions are called as 'Namespace.functionName()' and return parsed JavaScript "
      "objects.\n\nStructure:\nasync function run() {\n    // Your TypeScript code\n    return result;\n}\n\n"
      "Important Rules:\n- You MUST define a `run()` function\n- You MUST NOT call or export any functions from the "
      "root of the script, `run()` will be called automatically\n- ALWAYS try to batch multiple tool operations into "
      "ONE execute call, unless the typing is unknown and you cannot infer\n- Only functions from list_functions() "
      "are available - no fetch(), fs, or other Node/";
  text += kEngineName;
  text +=
      " APIs\n- Variables don't persist between runs\n- Add console.log() statements between API calls to track "
      "progress and/or errors\n\nKeep return values small to minimize token usage.";
  return text;
}

// Here a call passes the tool's listed name and its arguments to invoke in one object. Types come
// from the schemas in the tool list, which is why the text explains how optional properties have
// to be handled.
std::string sidecar_typescript_text() {
  std::string text =
      "Execute TypeScript code with access to all available tools.\n\nCODE STRUCTURE:\nasync function run() {\n"
      "    // Your code here\n    // Call `await invoke({ name: \"tool_name\", arguments: {...} })` with proper "
      "types\n    return result;\n}\n\nIMPORTANT RULES:\n- ALWAYS make ALL tool calls via typescript unless otherwise "
      "explicitly stated in the tool definition.\n- You can call any of the available tools using the `invoke` "
      "typescript function (does not need to be imported)\n- `invoke` takes a single object as an argument with 2 "
      "properties:\n    - `name: string` - the name of the function/tool to be called, exactly as it is written in "
      "the function list.\n    - `arguments: {[key: string]: any}` - the arguments for the function as described by "
      "the json schema in the function/tool list.\n- `invoke` will either return a native typescript object as "
      "defined by the successful return schema (in the function definition).\n    - if there is no return schema in "
      "the function definition then the return type of the function is `unknown`.\n- The typescript environment has "
      "STRICT typing, the code will only execute if the typecheck passes. For example if a `string` property is not "
      "listed as required by the json schema you must handle the case when it is undefined.\n- You MUST define a "
      "`run()` function\n- You MUST NOT call or export any functions from the root of the script, `run()` will be "
      "called automatically\n- ALWAYS batch multiple tool calls into ONE execute typescript call\n- Only listed tools "
      "are available to call via `invoke` - other common functions/modules like fetch(), fs, or other Node/";
  text += kEngineName;
  text += " APIs are unavailable.\n- Variables don't persist between executions\n- Code runs in an isolated ";
  text += kEngineName;
  text +=
      " sandbox\n\nTOKEN USAGE WARNING:\n- This tool could return LARGE responses if your code returns big "
      "objects\n- AVOID adding comments to the code\n- Filter/map/reduce data IN YOUR CODE before returning\n- Only "
      "return the data you actually need for to complete the task, AVOID returning whole objects\n\nRETURN TYPE "
      "NOTE:\n- Function results are already parsed JavaScript objects, NOT JSON strings\n- Do NOT call "
      "JSON.parse() on results\n- Access properties directly (e.g., result.data)";
  return text;
}

// The directory layout, the README and the working directory promised here have to agree with the
// files that the runtime instance provides; the client's get_moim message lists the paths of those
// files.
constexpr std::string_view kBashText =
    "Execute bash commands to explore the TypeScript SDK filesystem.\n\nFILESYSTEM STRUCTURE:\nThe SDK is organized "
    "as an in-memory virtual filesystem at /sdk/ containing:\n- README.md - Overview of all available functions "
    "organized by namespace\n- {Namespace}/ - Directory for each namespace containing:\n  - {functionName}.d.ts - "
    "TypeScript definition file for each function\n\nEXPLORATION WORKFLOW:\n1. List files: `ls` to see README.md "
    "and namespace directories\n2. Read README: `cat README.md` to see all available functions\n3. Search: `grep "
    "'keyword' README.md` to find specific functions\n4. Read types: `cat {Namespace}/{functionName}.d.ts` for "
    "detailed type information\n\nCOMMANDS:\n- ls, cat, grep, find - Explore the filesystem\n- All standard bash "
    "utilities for text processing\n- Networking bash commands like `curl`, `ping`, etc. are unavailable.\nUse bash "
    "to explore the SDK and write a script.\n\nCURRENT WORKING DIRECTORY: /sdk/\n\nIMPORTANT:\n- This is a "
    "READ-ONLY virtual filesystem for SDK exploration\n- Use this to discover available functions and their "
    "signatures";

constexpr std::string_view kListText =
    "List all available SDK functions organized by namespace.\n\nReturns function signatures showing structure "
    "without full type details.";

// The namespace.functionName form asked for here is the one that the FunctionId definition in
// details_schema describes.
constexpr std::string_view kDetailsText =
    "Get detailed TypeScript definitions for specific functions.\n\nProvide function names in "
    "'namespace.functionName' format (e.g., 'Notion.apiPostSearch').\nReturns full type signatures, parameter "
    "schemas, and return types.\n\nNote: Functions showing Promise<any> return type have no schema - the actual "
    "runtime\nvalue is a parsed JavaScript object (never a JSON string).";

// Asks for the definition alone because the sandbox calls run itself; a call at the root of the
// script would be a second one.
constexpr std::string_view kCodeField =
    "Typescript code to execute.\n\nREQUIRED FORMAT:\nasync function ``run()`` {\n  // YOUR CODE GOES HERE\n  // "
    "ALWAYS RETURN THE RESULT e.g. return result;\n}\n\nIMPORTANT: Your code should ONLY contain the function "
    "definition.\nThe sandbox automatically calls run() and exports the result.";

// Nodes are numbered from 0 by their place in the list: for a read followed by a write of its
// output, the second node has depends_on [0].
constexpr std::string_view kGraphField =
    "DAG of tool calls showing execution flow. Each node represents a tool call.\nUse depends_on to show data flow "
    "(e.g., node 1 uses output from node 0).";

constexpr std::string_view kFunctionIdText =
    "Function representation in the form should be in the form '<namespace>.<function name>'. e.g. If there is a "
    "function `getData` within the `DataApi` namespace the value provided in this field is DataApi.getData";

// Returned by value, so callers can add to it: code and command also get an empty default.
Json string_property(std::string_view description) {
  Json p = Json::object();
  p["type"] = "string";
  p["description"] = std::string(description);
  return p;
}

// Mirrors read_execute_arguments and read_node, which decode what the model sends. The root has no
// required list because both fields have defaults, whereas a node without tool or description is
// refused.
Json graph_schema() {
  Json node = Json::object();
  node["type"] = "object";
  node["properties"]["tool"] = string_property("Tool name in format \"server/tool\" (e.g., \"developer/shell\")");
  node["properties"]["description"] =
      string_property("Brief description of what this call does (e.g., \"list files in /src\")");
  Json depends = Json::object();
  depends["type"] = "array";
  // The minimum of 0 matches the unsigned integers that read_node decodes into. Each inner pair is
  // a key and its value, so the braces build an object.
  depends["items"] = {{"type", "integer"}, {"format", "uint"}, {"minimum", 0}};
  depends["description"] = "Indices of nodes this depends on (empty if no dependencies)";
  depends["default"] = Json::array();
  node["properties"]["depends_on"] = std::move(depends);
  // depends_on is left out, since a missing one decodes to an empty list.
  node["required"] = Json::array({"tool", "description"});

  Json schema = Json::object();
  schema["type"] = "object";
  Json code = string_property(kCodeField);
  code["default"] = "";
  schema["properties"]["code"] = std::move(code);
  Json graph = Json::object();
  graph["type"] = "array";
  // Points to the node definition stored under $defs at the end; the name after the last slash has
  // to equal that key. The double braces make an object with one entry, where single braces would
  // make an array of two strings.
  graph["items"] = {{"$ref", "#/$defs/ToolGraphNode"}};
  graph["description"] = std::string(kGraphField);
  graph["default"] = Json::array();
  schema["properties"]["tool_graph"] = std::move(graph);
  schema["title"] = "ExecuteWithToolGraph";
  schema["$schema"] = std::string(kSchemaUri);
  schema["$defs"]["ToolGraphNode"] = std::move(node);
  return schema;
}

// Matches read_bash_command: command may be absent and then decodes to an empty string, so it has
// a default and is not required.
Json bash_schema() {
  Json schema = Json::object();
  schema["type"] = "object";
  Json command = string_property("Bash command to execute");
  command["default"] = "";
  schema["properties"]["command"] = std::move(command);
  schema["title"] = "ExecuteBashInput";
  schema["$schema"] = std::string(kSchemaUri);
  return schema;
}

// functions has no default and is required, and run_tool likewise refuses this tool when the
// arguments are missing altogether.
Json details_schema() {
  Json schema = Json::object();
  schema["type"] = "object";
  Json functions = Json::object();
  functions["type"] = "array";
  functions["items"] = {{"$ref", "#/$defs/FunctionId"}};
  functions["description"] = "List of functions to get details of.";
  schema["properties"]["functions"] = std::move(functions);
  schema["required"] = Json::array({"functions"});
  schema["title"] = "GetFunctionDetailsInput";
  schema["$schema"] = std::string(kSchemaUri);
  schema["$defs"]["FunctionId"] = string_property(kFunctionIdText);
  return schema;
}

// Used for list_functions, which takes no input; run_tool does not look at its arguments.
Json empty_schema() {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = Json::object();
  schema["required"] = Json::array();
  return schema;
}

// One flag sets four hints. With true the tool is marked read-only and idempotent, and neither
// destructive nor open-world; with false all four are reversed, so a tool that needs another mix
// cannot be described through this helper.
Json annotations(std::string_view title, bool read_only) {
  Json a = Json::object();
  a["title"] = std::string(title);
  a["readOnlyHint"] = read_only;
  a["destructiveHint"] = !read_only;
  a["idempotentHint"] = read_only;
  a["openWorldHint"] = !read_only;
  return a;
}

mcp::Tool make_tool(std::string name, std::string description, Json schema, Json notes) {
  return mcp::Tool::described(std::move(name), std::move(description), std::move(schema), std::move(notes));
}

// The script tool has the same name, schema and hints in each mode; only the description changes,
// so the model is offered the tool graph field in all three.
mcp::Tool typescript_tool(std::string description) {
  return make_tool("execute_typescript", std::move(description), graph_schema(),
                   annotations("Execute TypeScript", false));
}

}  // namespace

std::string code_mode_instructions(ToolDisclosure disclosure) {
  std::string text(kGeneral);
  text += '\n';
  // There is no default branch: a newly added mode gets only the general rules here, and an empty
  // list in code_mode_tools, until both get a case for it.
  switch (disclosure) {
    case ToolDisclosure::filesystem:
      text += kWorkflowFilesystem;
      break;
    case ToolDisclosure::sidecar:
      text += kWorkflowSidecar;
      break;
    case ToolDisclosure::catalog:
      text += kWorkflowCatalog;
      break;
  }
  return text;
}

std::vector<mcp::Tool> code_mode_tools(ToolDisclosure disclosure) {
  std::vector<mcp::Tool> tools;
  switch (disclosure) {
    case ToolDisclosure::sidecar:
      // No lookup tool goes with it, so the model has to know the callable tools from their own
      // listing.
      tools.push_back(typescript_tool(sidecar_typescript_text()));
      break;
    case ToolDisclosure::filesystem:
      tools.push_back(make_tool("execute_bash", std::string(kBashText), bash_schema(), annotations("Execute Bash", false)));
      tools.push_back(typescript_tool(filesystem_typescript_text()));
      break;
    case ToolDisclosure::catalog:
      // Three tools in workflow order: the short listing, the details of chosen functions, then
      // the script that calls them.
      tools.push_back(
          make_tool("list_functions", std::string(kListText), empty_schema(), annotations("List functions", true)));
      tools.push_back(make_tool("get_function_details", std::string(kDetailsText), details_schema(),
                                annotations("Get function details", true)));
      tools.push_back(typescript_tool(catalog_typescript_text()));
      break;
  }
  return tools;
}

}  // namespace tovan::code_execution
