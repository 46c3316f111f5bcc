/*
 * Turns the JSON arguments of a delegate call into typed values. Decoding checks the type of each
 * known key and ignores unknown keys; validate then checks how the values fit together, so it
 * belongs after decode and before the values are used. The remaining methods derive a one-line
 * description and the subagent's set-up from the decoded members.
 */
#include "tovan/summon/delegate_call.hpp"

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/json/node.hpp"

namespace tovan::summon {
namespace {

std::string wrong_type(std::string_view key, std::string_view wanted) {
  return fmt::format("invalid type for `{}`, expected {}", key, wanted);
}

}  // namespace

// Missing or null arguments give an empty call, which validate refuses for want of both
// instructions and source. Decoding stops at the first wrong type, and the partly filled call is
// then not returned.
Result<DelegateCall> DelegateCall::decode(const std::optional<Json>& arguments) {
  DelegateCall call;
  if (!arguments || arguments->is_null()) return call;
  if (!arguments->is_object()) {
    return fail(fmt::format("invalid type: {}, expected struct DelegateParams", json::describe(*arguments)));
  }
  const Json& a = *arguments;
  // A key set to null counts as absent, so a null model leaves the member unset instead of
  // failing.
  auto present = [&](const char* key) -> const Json* {
    auto it = a.find(key);
    if (it == a.end() || it->is_null()) return nullptr;
    return &*it;
  };
  auto text = [&](const char* key, std::optional<std::string>& into) -> Result<void> {
    const Json* v = present(key);
    if (v == nullptr) return {};
    if (!v->is_string()) return fail(wrong_type(key, "a string"));
    into = v->get<std::string>();
    return {};
  };
  for (auto [key, slot] : {std::pair{"instructions", &call.instructions}, std::pair{"source", &call.source},
                           std::pair{"provider", &call.provider}, std::pair{"model", &call.model},
                           std::pair{"context", &call.context}, std::pair{"working_dir", &call.working_dir}}) {
    TOVAN_TRY_VOID(text(key, *slot));
  }
  if (const Json* v = present("parameters")) {
    if (!v->is_object()) return fail(wrong_type("parameters", "a map"));
    std::map<std::string, Json> params;
    for (auto it = v->begin(); it != v->end(); ++it) params.emplace(it.key(), it.value());
    call.parameters = std::move(params);
  }
  if (const Json* v = present("extensions")) {
    if (!v->is_array()) return fail(wrong_type("extensions", "a sequence"));
    // An empty array still sets the member, which keeps "none" apart from "not given".
    std::vector<std::string> names;
    for (const auto& e : *v) {
      if (!e.is_string()) return fail(wrong_type("extensions", "a sequence of strings"));
      names.push_back(e.get<std::string>());
    }
    call.extensions = std::move(names);
  }
  if (const Json* v = present("temperature")) {
    if (!v->is_number()) return fail(wrong_type("temperature", "f32"));
    call.temperature = v->get<float>();
  }
  // Negative and fractional numbers such as -1 or 2.5 are refused here, while 0 passes and is left
  // to validate.
  if (const Json* v = present("max_turns")) {
    if (!v->is_number_unsigned()) return fail(wrong_type("max_turns", "usize"));
    call.max_turns = v->get<std::uint64_t>();
  }
  // Looked up without present, so an explicit null is a type error for this key.
  if (auto it = a.find("async"); it != a.end()) {
    if (!it->is_boolean()) return fail(wrong_type("async", "a boolean"));
    call.async = it->get<bool>();
  }
  return call;
}

// Returns the text of the first broken rule, or nothing when all three hold.
std::optional<std::string> DelegateCall::validate() const {
  if (!instructions && !source) return "Must provide 'instructions' or 'source' (or both)";
  if (!source && parameters) return "'parameters' can only be used with 'source'";
  if (max_turns && *max_turns == 0) return "'max_turns' must be at least 1";
  return std::nullopt;
}

std::string DelegateCall::task_description() const {
  if (source && instructions) return fmt::format("{}: {}", *source, *instructions);
  if (instructions) return *instructions;
  if (source) return *source;
  return "Unknown task";
}

// Filled by position, so the order must match the members of DelegateParams; provider and model
// swapped would still compile, both being optional strings.
DelegateParams DelegateCall::task_params() const {
  return DelegateParams{provider, model, temperature, max_turns, extensions, working_dir};
}

}  // namespace tovan::summon
