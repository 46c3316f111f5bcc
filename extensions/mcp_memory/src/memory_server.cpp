/*
 * Offers the memory store to a model as four tools and builds the server that carries them. A
 * call's JSON is read into a parameter struct, handed to the store with the working folder from
 * the call's metadata, and answered with a text result or an error object. The handlers share one
 * const store. The instructions are composed once, while the server is built, so later changes
 * show up through retrieve_memories but not there.
 */
#include "tovan/mcp_memory/memory_server.hpp"

#include <tovan/mcp_builtin/app_folders.hpp>
#include <tovan/mcp_builtin/quoted_text.hpp>

namespace tovan::mcp_memory {

namespace {

using mcp_builtin::ErrorObject;
using mcp_builtin::ToolCall;
using mcp_builtin::ToolOutcome;

// A test pins this text, two line feeds and follow_up_text at 876 bytes together, so a change of
// wording in either text has to be matched there.
constexpr const char* base_text =
    "This extension stores and retrieves categorized information with tagging support.\n"
    "\n"
    "Storage:\n"
    "- Local: .tovan/memory/ (project-specific)\n"
    "- Global: ~/.config/tovan/memory/ (user-wide)\n"
    "\n"
    "Save proactively when users share preferences, project configurations, workflow patterns,\n"
    "or recurring commands. Always confirm with the user before saving. Suggest relevant\n"
    "categories and tags, and clarify storage scope (local vs global).\n"
    "\n"
    "Use category \"*\" with retrieve_memories or remove_memory_category to access all entries.\n";

constexpr const char* follow_up_text =
    "**Here are the user's currently saved memories:**\n"
    "Please keep this information in mind when answering future questions.\n"
    "Do not bring up memories unless relevant.\n"
    "Note: if the user has not saved any memories, this section will be empty.\n"
    "Note: if the user removes a memory that was previously loaded into the system, please remove it from the "
    "system instructions.\n";

// Callers may leave out tags, which then becomes an empty list. is_global is read as required, so
// its false initialiser is no default for them. The reads are not checked one by one; the outcome
// is what finish returns.
struct RememberMemoryParams {
  std::string category;
  std::string data;
  std::vector<std::string> tags;
  bool is_global = false;
  static json::Result<RememberMemoryParams> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct RememberMemoryParams");
    RememberMemoryParams out;
    out.category = r.required<std::string>("category");
    out.data = r.required<std::string>("data");
    out.tags = r.defaulted<std::vector<std::string>>("tags", {});
    out.is_global = r.required<bool>("is_global");
    return r.finish(std::move(out));
  }
};

struct RetrieveMemoriesParams {
  std::string category;
  bool is_global = false;
  static json::Result<RetrieveMemoriesParams> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct RetrieveMemoriesParams");
    RetrieveMemoriesParams out;
    out.category = r.required<std::string>("category");
    out.is_global = r.required<bool>("is_global");
    return r.finish(std::move(out));
  }
};

struct RemoveMemoryCategoryParams {
  std::string category;
  bool is_global = false;
  static json::Result<RemoveMemoryCategoryParams> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct RemoveMemoryCategoryParams");
    RemoveMemoryCategoryParams out;
    out.category = r.required<std::string>("category");
    out.is_global = r.required<bool>("is_global");
    return r.finish(std::move(out));
  }
};

struct RemoveSpecificMemoryParams {
  std::string category;
  std::string memory_content;
  bool is_global = false;
  static json::Result<RemoveSpecificMemoryParams> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct RemoveSpecificMemoryParams");
    RemoveSpecificMemoryParams out;
    out.category = r.required<std::string>("category");
    out.memory_content = r.required<std::string>("memory_content");
    out.is_global = r.required<bool>("is_global");
    return r.finish(std::move(out));
  }
};

struct Property {
  const char* name;
  const char* type;
  const char* description;
  bool required = true;
};

// Builds the JSON schema shown for a tool's parameters. A property is listed as required unless it
// says false, as tags does, and an array gets string items and an empty default. Nothing ties this
// list to the struct's from_json, so change both together.
Json schema(const char* title, const char* description, std::initializer_list<Property> properties) {
  Json s = Json::object();
  s["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  s["title"] = title;
  s["description"] = description;
  s["type"] = "object";
  Json props = Json::object();
  Json required = Json::array();
  for (const auto& p : properties) {
    Json one = Json::object();
    one["type"] = p.type;
    one["description"] = p.description;
    if (std::string_view(p.type) == "array") {
      one["items"] = Json{{"type", "string"}};
      one["default"] = Json::array();
    }
    props[p.name] = std::move(one);
    if (p.required) required.push_back(p.name);
  }
  s["properties"] = std::move(props);
  s["required"] = std::move(required);
  return s;
}

// Reads the agent's folder from the call's metadata. A missing, non-string or empty value gives
// nullopt, which makes memory_dir use the process's current folder for the local scope.
std::optional<std::string> working_folder(const Json& meta) {
  auto it = meta.find("agent-working-dir");
  // The order of the tests matters: the iterator must point at a value before its type is asked,
  // and the value must be a string before get_ref binds to it.
  if (it == meta.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Refused input becomes -32602, invalid params in JSON-RPC, and other failures become -32603,
// internal error, so a client can tell a bad category from a failed file operation.
ErrorObject to_mcp(const StoreError& e) { return ErrorObject{e.invalid_input ? -32602 : -32603, e.message, {}}; }

// Each handler captures the shared pointer by value, so the store lives as long as the handlers
// do, even after the caller drops its own pointer.
void add_tools(mcp_builtin::ToolTable& tools, std::shared_ptr<const MemoryStore> store) {
  tools.add_tool<RememberMemoryParams>(
      "remember_memory", "Stores a memory with optional tags in a specified category",
      schema("RememberMemoryParams", "Parameters for the remember_memory tool",
             {{"category", "string", "The category to store the memory in"},
              {"data", "string", "The data to remember"},
              {"tags", "array", "Optional tags for the memory", false},
              {"is_global", "boolean", "Whether to store globally or locally"}}),
      [store](RememberMemoryParams p, const ToolCall& call) -> ToolOutcome {
        // The store does not test for this itself. Empty data with the tag "a" would be written as
        // "# a\n\n\n" and read back as a tag without lines plus one empty untagged line.
        if (p.data.empty()) return std::unexpected(ErrorObject{-32602, "Data must not be empty when remembering a memory", {}});
        auto done = store->append_entry(p.category, p.data, p.tags, p.is_global, working_folder(call.meta));
        if (!done) return std::unexpected(to_mcp(done.error()));
        return mcp_builtin::text_result("Stored memory in category: " + p.category);
      });
  tools.add_tool<RetrieveMemoriesParams>(
      "retrieve_memories", "Retrieves all memories from a specified category",
      schema("RetrieveMemoriesParams", "Parameters for the retrieve_memories tool",
             {{"category", "string", "The category to retrieve memories from (use \"*\" for all)"},
              {"is_global", "boolean", "Whether to retrieve from global or local storage"}}),
      [store](RetrieveMemoriesParams p, const ToolCall& call) -> ToolOutcome {
        const auto folder = working_folder(call.meta);
        // "*" is caught before the store sees it, because valid_category refuses it as a name.
        // Both calls return the same map type, but the keys differ: category names for "*", tag
        // keys for a single category.
        auto read = p.category == "*" ? store->read_all_categories(p.is_global, folder)
                                      : store->read_category(p.category, p.is_global, folder);
        if (!read) return std::unexpected(to_mcp(read.error()));
        return mcp_builtin::text_result("Retrieved memories: " + render_memories(*read));
      });
  tools.add_tool<RemoveMemoryCategoryParams>(
      "remove_memory_category", "Removes all memories within a specified category",
      schema("RemoveMemoryCategoryParams", "Parameters for the remove_memory_category tool",
             {{"category", "string", "The category to remove (use \"*\" for all)"},
              {"is_global", "boolean", "Whether to remove from global or local storage"}}),
      [store](RemoveMemoryCategoryParams p, const ToolCall& call) -> ToolOutcome {
        const auto folder = working_folder(call.meta);
        // As in retrieve_memories, "*" must be handled before the category check would refuse it.
        if (p.category == "*") {
          auto done = store->remove_all_categories(p.is_global, folder);
          if (!done) return std::unexpected(to_mcp(done.error()));
          return mcp_builtin::text_result(std::string("Cleared all memory ") + (p.is_global ? "global" : "local") +
                                          " categories");
        }
        auto done = store->remove_category(p.category, p.is_global, folder);
        if (!done) return std::unexpected(to_mcp(done.error()));
        return mcp_builtin::text_result("Cleared memories in category: " + p.category);
      });
  tools.add_tool<RemoveSpecificMemoryParams>(
      "remove_specific_memory", "Removes a specific memory within a specified category",
      schema("RemoveSpecificMemoryParams", "Parameters for the remove_specific_memory tool",
             {{"category", "string", "The category containing the memory"},
              {"memory_content", "string", "The content of the memory to remove"},
              {"is_global", "boolean", "Whether to remove from global or local storage"}}),
      [store](RemoveSpecificMemoryParams p, const ToolCall& call) -> ToolOutcome {
        // The content may be any part of an entry. No match and no file both count as success, so
        // the result text does not prove that something was removed.
        auto done = store->remove_matching_entries(p.category, p.memory_content, p.is_global, working_folder(call.meta));
        if (!done) return std::unexpected(to_mcp(done.error()));
        return mcp_builtin::text_result("Removed specific memory from category: " + p.category);
      });
}

}  // namespace

std::filesystem::path global_memory_dir(const os::Environment& env) {
  auto config = mcp_builtin::builtin_config_folder(env);
  // This path is relative, so the global scope then depends on the process's current folder at the
  // time of each file operation.
  if (!config) return std::filesystem::path(".config/tovan/memory");
  return *config / "memory";
}

std::string compose_instructions(const MemoryStore& store) {
  std::string text = std::string(base_text) + "\n\n" + follow_up_text;
  // A failed read leaves out the section instead of stopping the server from being built. One
  // category file that is not valid UTF-8 is enough to fail the whole read.
  auto global = store.read_all_categories(true, std::nullopt);
  if (!global || global->empty()) return text;
  text += "\n\nGlobal Memories:\n";
  // Categories come in the map's sorted order. Tags are already gone at this point, and a category
  // without lines still gets its heading.
  for (const auto& [category, lines] : *global) {
    text += "\nCategory: " + category + "\n";
    for (const auto& line : lines) text += "- " + line + "\n";
  }
  return text;
}

// Keys follow the map's order, so equal maps give equal text: t with a and b, then u with nothing,
// becomes {"t": ["a", "b"], "u": []}. An empty map gives {}. The fuzz target aborts if a line feed
// gets into the result.
std::string render_memories(const std::map<std::string, std::vector<std::string>>& memories) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, lines] : memories) {
    if (!first) out += ", ";
    first = false;
    out += mcp_builtin::quoted_text(key) + ": [";
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k > 0) out += ", ";
      out += mcp_builtin::quoted_text(lines[k]);
    }
    out += "]";
  }
  return out + "}";
}

// Composing the instructions reads the global folder, so this call touches the disk. The server
// can be changed while it is filled in here and is handed out as const.
std::shared_ptr<const mcp_builtin::BuiltinServer> make_memory_server(std::filesystem::path global_dir) {
  auto store = std::make_shared<const MemoryStore>(std::move(global_dir));
  auto server = std::make_shared<mcp_builtin::BuiltinServer>();
  server->name = "tovan-memory";
  server->instructions = compose_instructions(*store);
  add_tools(server->tools, store);
  return server;
}

std::shared_ptr<const mcp_builtin::BuiltinServer> make_memory_server() {
  return make_memory_server(global_memory_dir(os::process_environment()));
}

}  // namespace tovan::mcp_memory
