/*
 * Builds the tool descriptions of the developer extension: name, text, input schema and behaviour
 * hints. Small builders make the JSON pieces, record wraps properties into an object schema, and
 * make_tool joins the schema with the annotations. tool_definitions returns the tools as one
 * ordered list, while the read tool comes separately from read_tool_definition. Shell alone has an
 * output schema, and its description depends on the shell in use. The schemas only describe the
 * arguments, so names and defaults must agree with the code that parses them, such as
 * TreeParams::from_json.
 */
#include "tovan/developer/tool_catalogue.hpp"

#include "tovan/developer/shell.hpp"

namespace tovan::developer {

namespace {

constexpr const char* schema_uri = "https://json-schema.org/draft/2020-12/schema";

Json string_field() { return {{"type", "string"}}; }

// JSON Schema validators may treat format as a mere note, so it is the minimum that rules out
// negative values.
Json unsigned_field(const char* format) { return {{"type", "integer"}, {"format", format}, {"minimum", 0}}; }

// The field's keys are copied after the description, so a description already inside field would
// replace the one passed in.
Json described(const char* description, Json field) {
  Json out = {{"description", description}};
  for (auto& [key, value] : field.items()) out[key] = value;
  return out;
}

// Each name in required should also be a key of properties; a property not named there is
// optional. The result is a plain object, so a caller can add more top-level keys, as image_schema
// does with $defs.
Json record(const char* title, Json properties, std::vector<std::string> required) {
  Json out = Json::object();
  out["$schema"] = schema_uri;
  out["title"] = title;
  out["type"] = "object";
  out["properties"] = std::move(properties);
  out["required"] = std::move(required);
  return out;
}

// The hints are four bare booleans in a row, so callers must keep the order. For tree, "true,
// false, true, false" means read-only, not destructive, idempotent and not open-world.
Json annotations(const char* title, bool read_only, bool destructive, bool idempotent, bool open_world) {
  return {{"title", title},
          {"readOnlyHint", read_only},
          {"destructiveHint", destructive},
          {"idempotentHint", idempotent},
          {"openWorldHint", open_world}};
}

mcp::Tool make_tool(const char* name, std::string description, Json input, Json notes,
                    std::optional<Json> output = std::nullopt) {
  return mcp::Tool::described(name, std::move(description), std::move(input), std::move(notes), std::move(output));
}

// Only stdout and stderr are required, so a result made without running a process, such as an
// argument error, still fits the schema when it leaves out the exit code and the flags.
Json shell_output_schema() {
  Json properties = Json::object();
  properties["stdout"] = string_field();
  properties["stderr"] = string_field();
  properties["exit_code"] = {
      {"description",
       "Process exit code. 0 indicates success, non-zero indicates failure.\nAbsent if the process was killed (e.g. "
       "timeout)."},
      {"type", {"integer", "null"}},
      {"format", "int32"}};
  properties["timed_out"] = {{"description", "True if the command was killed because it exceeded the timeout."},
                             {"type", "boolean"}};
  properties["output_truncated"] = {
      {"description", "True if output collection was cut short after the shell exited."}, {"type", "boolean"}};
  properties["output_collection_error"] = {
      {"description", "Error reported by output collection after process exit."}, {"type", {"string", "null"}}};
  Json out = Json::object();
  out["$schema"] = schema_uri;
  out["type"] = "object";
  out["properties"] = std::move(properties);
  out["required"] = {"stdout", "stderr"};
  return out;
}

// The crop may be left out or sent as null, which is why anyOf pairs the reference with a null
// type. Once a crop is given, all four of its numbers are required.
Json image_schema() {
  auto crop_field = [](const char* description) { return described(description, unsigned_field("uint32")); };
  Json crop_properties = Json::object();
  crop_properties["x"] = crop_field("Left edge of the crop rectangle in pixels.");
  crop_properties["y"] = crop_field("Top edge of the crop rectangle in pixels.");
  crop_properties["width"] = crop_field("Width of the crop rectangle in pixels.");
  crop_properties["height"] = crop_field("Height of the crop rectangle in pixels.");
  Json crop = {{"type", "object"},
                     {"properties", std::move(crop_properties)},
                     {"required", {"x", "y", "width", "height"}}};
  Json properties = Json::object();
  properties["source"] = described("Local file path or http(s) URL of the image to load.", string_field());
  properties["crop"] = {{"description",
                         "Optional crop rectangle in pixels. Coordinates are measured from the top-left corner.\nuse "
                         "to zoom in and get more details."},
                        {"anyOf", {{{"$ref", "#/$defs/CropParams"}}, {{"type", "null"}}}},
                        {"default", nullptr}};
  Json out = record("ImageReadParams", std::move(properties), {"source"});
  // This key must match the last part of the $ref above, or the reference points at nothing.
  out["$defs"] = {{"CropParams", std::move(crop)}};
  return out;
}

}  // namespace

// Built anew on each call, because the text names the shell that shell_program gives and adds the
// single-line warning only if that name is exactly "cmd".
std::string shell_description() {
  const std::string name = shell_display_name(shell_program());
  std::string out = "Execute a shell command in the current dir. Commands run under `" + name +
                    "` (set TOVAN_SHELL to override) - write command strings in that shell's syntax.";
  if (name == "cmd") {
    out +=
        " Commands must be on a single line \u2014 cmd.exe silently truncates at the first newline. Use `&` to chain "
        "(e.g. `echo a & echo b`) or set TOVAN_SHELL=powershell for multi-line support.";
  }
  out +=
      " Returns an object with stdout and stderr as separate fields. The output of each stream is limited to up to "
      "2000 lines, and longer outputs will be saved to a temporary file.";
  return out;
}

// Only path is required. Line starts at 1 because lines are counted from 1, while a limit of 0 is
// allowed.
mcp::Tool read_tool_definition() {
  Json line = {{"description", "Line number to start reading from (1-based)."},
                     {"type", {"integer", "null"}},
                     {"format", "uint32"},
                     {"minimum", 1}};
  Json limit = {{"description", "Maximum number of lines to read."},
                      {"type", {"integer", "null"}},
                      {"format", "uint32"},
                      {"minimum", 0}};
  Json properties = {{"path", described("Absolute path to the file to read.", string_field())},
                           {"line", std::move(line)},
                           {"limit", std::move(limit)}};
  return make_tool("read", "Read a text file from disk.", record("FileReadParams", std::move(properties), {"path"}),
                   annotations("Read", true, false, false, false));
}

// Each block has its own properties variable, which is moved into the schema, so no block can pick
// up the moved-from value of another. The order of the push_back calls is the order of the
// listing, and the extension manager test compares it.
std::vector<mcp::Tool> tool_definitions() {
  std::vector<mcp::Tool> tools;
  {
    Json properties = {{"path", string_field()}, {"content", string_field()}};
    tools.push_back(make_tool("write",
                              "Create a new file or overwrite an existing file. Creates parent directories if needed.",
                              record("FileWriteParams", std::move(properties), {"path", "content"}),
                              annotations("Write", false, true, false, false)));
  }
  {
    Json properties = {{"path", string_field()}, {"before", string_field()}, {"after", string_field()}};
    tools.push_back(make_tool("edit",
                              "Edit a file by finding and replacing text. The before text must match exactly and "
                              "uniquely. Use empty after text to delete.",
                              record("FileEditParams", std::move(properties), {"path", "before", "after"}),
                              annotations("Edit", false, true, false, false)));
  }
  {
    // The minimum applies to numbers only, so it does not conflict with null as a permitted type
    // and as the default.
    Json timeout = {{"description",
                           "Maximum time in seconds to allow the command to run before it is killed.\nIf omitted, "
                           "defaults to DEFAULT_EXTENSION_TIMEOUT."},
                          {"type", {"integer", "null"}},
                          {"format", "uint64"},
                          {"minimum", 0},
                          {"default", nullptr}};
    Json properties = {{"command", string_field()}, {"timeout_secs", std::move(timeout)}};
    // Marked open-world, like read_image, because a command can reach beyond the local files.
    tools.push_back(make_tool("shell", shell_description(), record("ShellParams", std::move(properties), {"command"}),
                              annotations("Shell", false, true, false, true), shell_output_schema()));
  }
  {
    Json depth = unsigned_field("uint32");
    // Has to agree with the default in TreeParams::from_json, which is the one that takes effect
    // when depth is left out.
    depth["default"] = 2;
    Json properties = {{"path", string_field()}, {"depth", std::move(depth)}};
    tools.push_back(make_tool("tree", "List a directory tree with line counts. Traversal respects .gitignore rules.",
                              record("TreeParams", std::move(properties), {"path"}),
                              annotations("Tree", true, false, true, false)));
  }
  tools.push_back(make_tool("read_image",
                            "Read an image from a local file path or http(s) URL and return it as image content for "
                            "the model to inspect. Supports png, jpeg, gif, and webp.",
                            image_schema(), annotations("Read Image", false, false, true, true)));
  return tools;
}

}  // namespace tovan::developer
