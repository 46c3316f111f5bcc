#include "tovan/mcp_tutorial/tutorial_server.hpp"

#include <tovan/base/text.hpp>

#include "embedded_tutorials.hpp"

namespace tovan::mcp_tutorial {

namespace {

using mcp_builtin::ErrorObject;
using mcp_builtin::ToolCall;
using mcp_builtin::ToolOutcome;

struct LoadTutorialParams {
  std::string name;
  static json::Result<LoadTutorialParams> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct LoadTutorialParams");
    LoadTutorialParams out;
    out.name = r.required<std::string>("name");
    return r.finish(std::move(out));
  }
};

Json input_schema() {
  Json name = Json::object();
  name["type"] = "string";
  name["description"] = "Name of the tutorial to load, e.g. 'getting-started' or 'developer-mcp'";
  Json s = Json::object();
  s["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  s["title"] = "LoadTutorialParams";
  s["description"] = "Parameters for the load_tutorial tool";
  s["type"] = "object";
  s["properties"] = Json{{"name", std::move(name)}};
  s["required"] = Json::array({"name"});
  return s;
}

std::string_view stem(std::string_view file) {
  return file.ends_with(".md") ? file.substr(0, file.size() - 3) : file;
}

std::string first_line(std::string_view bytes) {
  if (!base::is_valid_utf8(bytes)) return {};
  auto line = bytes.substr(0, bytes.find('\n'));
  if (line.size() < bytes.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

std::string compose_instructions(std::span<const TutorialFile> files) {
  std::string list;
  for (const auto& f : files) list += "- " + std::string(stem(f.name)) + ": " + first_line(f.bytes) + "\n";
  return "Because the tutorial extension is enabled, be aware that the user may be new to using tovan\n"
         "or looking for help with specific features. Proactively offer relevant tutorials when appropriate.\n"
         "\n"
         "Available tutorials:\n" +
         list +
         "\n"
         "\n"
         "The specific content of the tutorial are available in by running load_tutorial.\n"
         "To run through a tutorial, make sure to be interactive with the user. Don't run more than\n"
         "a few related tool calls in a row. Make sure to prompt the user for understanding and participation.\n"
         "\n"
         "**Important**: Make sure that you provide guidance or info *before* you run commands, as the command will\n"
         "run immediately for the user. For example while running a game tutorial, let the user know what to expect\n"
         "before you run a command to start the game itself.\n";
}

std::shared_ptr<const mcp_builtin::BuiltinServer> make_tutorial_server(std::span<const TutorialFile> files) {
  auto server = std::make_shared<mcp_builtin::BuiltinServer>();
  server->name = "tovan-tutorial";
  server->instructions = compose_instructions(files);
  server->tools.add_tool<LoadTutorialParams>(
      "load_tutorial",
      "Load a specific tutorial by name. The tutorial will be returned as markdown content that provides step by "
      "step instructions.",
      input_schema(), [files](LoadTutorialParams p, const ToolCall&) -> ToolOutcome {
        const std::string wanted = p.name + ".md";
        for (const auto& f : files) {
          if (f.name != wanted) continue;
          Json item = Json::object();
          item["type"] = "text";
          item["text"] = base::to_valid_utf8(f.bytes);
          item["annotations"] = Json{{"audience", Json::array({"assistant"})}};
          Json result = Json::object();
          result["content"] = Json::array({std::move(item)});
          result["isError"] = false;
          return result;
        }
        return std::unexpected(ErrorObject{-32603, "Could not locate tutorial '" + p.name + "'", {}});
      });
  return server;
}

std::shared_ptr<const mcp_builtin::BuiltinServer> make_tutorial_server() {
  return make_tutorial_server(embedded_tutorials());
}

}  // namespace tovan::mcp_tutorial
