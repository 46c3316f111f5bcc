/*
 * Turns an extension manager's tool list into function descriptors for the script runtime, and
 * condenses such a list into one 64-bit number. callback_descriptors filters the tools and splits
 * their names; tool_set_fingerprint then hashes names, namespaces, descriptions and schemas, so
 * that an unchanged tool set can be recognised without comparing it.
 */
#include "tovan/code_execution/callback_descriptors.hpp"

#include <algorithm>

#include <tovan/extension_manager/tool_metadata.hpp>
#include <tovan/model_facing/model_facing.hpp>
#include <tovan/recipe/local_recipes.hpp>

namespace tovan::code_execution {

namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace

std::vector<FunctionDescriptor> callback_descriptors(const std::vector<mcp::Tool>& tools) {
  std::vector<FunctionDescriptor> out;
  for (const auto& tool : tools) {
    if (extension_manager::ui_resource_uri(tool)) continue;
    if (!model_facing::is_visible_to_model(tool)) continue;
    FunctionDescriptor d;
    // The first double underscore splits, so a__b__c gives namespace a and name b__c; without one
    // the namespace comes from the tool's metadata.
    const auto cut = tool.name.find("__");
    if (cut != std::string::npos) {
      d.ns = tool.name.substr(0, cut);
      d.name = tool.name.substr(cut + 2);
    } else {
      d.name = tool.name;
      d.ns = extension_manager::extension_name_from_meta(tool);
    }
    d.description = tool.description;
    d.input_schema = tool.input_schema.is_object() ? tool.input_schema : Json::object();
    out.push_back(std::move(d));
  }
  return out;
}

std::uint64_t tool_set_fingerprint(const std::vector<FunctionDescriptor>& descriptors) {
  std::vector<std::string> texts;
  texts.reserve(descriptors.size());
  for (const auto& d : descriptors) {
    Json v = Json::object();
    v["name"] = d.name;
    v["namespace"] = optional_text(d.ns);
    v["description"] = optional_text(d.description);
    v["input_schema"] = d.input_schema ? *d.input_schema : Json();
    v["output_schema"] = d.output_schema ? *d.output_schema : Json();
    try {
      texts.push_back(v.dump());
    } catch (const std::exception&) {
      // Text that is not UTF-8 cannot be written; such a tool only drops out of the
      // fingerprint.
    }
  }
  // Sorting makes the result independent of the order in which the tools were listed.
  std::sort(texts.begin(), texts.end());
  std::string bytes;
  for (const auto& text : texts) {
    bytes += text;
    // The byte 0xff cannot occur in UTF-8, so the end of one text cannot be confused with the
    // start of the next.
    bytes.push_back(static_cast<char>(0xff));
  }
  return recipe::siphash(0, 0, bytes, 1, 3);
}

}  // namespace tovan::code_execution
