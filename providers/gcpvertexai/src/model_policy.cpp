/*
 * Decides whether a model name passes a policy's list of allowed values. allowed_values pulls the
 * strings out of the policy JSON, and is_model_allowed compares a name with each of them. The list
 * restricts only names starting with "claude-" or "gemini-"; other names pass whatever it holds.
 */
#include "tovan/gcpvertexai/model_policy.hpp"

#include <fmt/format.h>

namespace tovan::gcpvertexai {
namespace {

// The suffix must not be empty: every string ends with the empty one, so the loop would not
// finish.
void strip_suffixes(std::string& id, std::string_view suffix) {
  while (id.ends_with(suffix)) id.resize(id.size() - suffix.size());
}

}  // namespace

bool is_model_allowed(std::string_view model, const std::vector<std::string>& allowed) {
  if (model.size() < 7) return true;
  std::string publisher;
  if (model.starts_with("claude-")) {
    publisher = "anthropic";
  } else if (model.starts_with("gemini-")) {
    publisher = "google";
  } else {
    return true;
  }
  const std::string wildcard = fmt::format("publishers/{}/models/*", publisher);
  constexpr std::string_view kModels = "/models/";
  for (const auto& value : allowed) {
    if (value.find(wildcard) != std::string::npos) return true;
    const auto first = value.find(kModels);
    if (first == std::string::npos) continue;
    const auto start = first + kModels.size();
    const auto next = value.find(kModels, start);
    // The id runs to the next "/models/" or to the end, so
    // "publishers/google/models/gemini-2.5-pro:predict" gives "gemini-2.5-pro:predict" before
    // stripping.
    std::string id = value.substr(start, next == std::string::npos ? std::string::npos : next - start);
    strip_suffixes(id, ":predict");
    strip_suffixes(id, ":*");
    // Only the model part is compared; a versioned name matches its bare id.
    if (model == id || (model.size() > id.size() && model.starts_with(id) && model[id.size()] == '@')) return true;
  }
  return false;
}

std::optional<std::vector<std::string>> allowed_values(const provider::Json& policy) {
  if (!policy.is_object()) return std::nullopt;
  auto list = policy.find("listPolicy");
  if (list == policy.end() || !list->is_object()) return std::nullopt;
  auto values = list->find("allowedValues");
  if (values == list->end() || !values->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *values) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  // An empty result counts as no policy, because is_model_allowed would refuse every Claude and
  // Gemini name against an empty list.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tovan::gcpvertexai
