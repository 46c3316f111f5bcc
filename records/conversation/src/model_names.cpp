/*
 * Judges from a model's name alone whether it is a reasoning model and whether its last part names
 * an effort level. effort_suffix_of and is_reasoning_model_name both ask the shared family pattern
 * first and then turn to lowercase prefix or substring tests, so a model line that neither covers
 * needs a new test here.
 */
#include "tovan/conversation/model_names.hpp"

#include "tovan/conversation/patterns.hpp"

namespace tovan::conversation {
namespace {

// Changes only A to Z and leaves other bytes alone, so UTF-8 text stays intact and no locale plays
// a part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

bool is_grok_effort_model(std::string_view model_name) {
  const std::string lower = ascii_lower(model_name);
  return lower.starts_with("grok-4.5") || lower.starts_with("grok-4.3") || lower.starts_with("grok-3-mini");
}

std::optional<EffortSuffix> effort_suffix_of(std::string_view model_name) {
  if (!is_reasoning_family(model_name) && !is_grok_effort_model(model_name)) {
    return std::nullopt;
  }
  const size_t dash = model_name.rfind('-');
  if (dash == std::string_view::npos) {
    return std::nullopt;
  }
  // "gpt-5-high" splits into "gpt-5" and High, while "o3-mini" ends in no effort word and gives
  // nothing. The comparison is case-sensitive, so "gpt-5-HIGH" gives nothing either.
  const std::string_view last = model_name.substr(dash + 1);
  static constexpr std::pair<std::string_view, EffortWord> words[] = {{"none", EffortWord::None},
                                                                     {"low", EffortWord::Low},
                                                                     {"medium", EffortWord::Medium},
                                                                     {"high", EffortWord::High},
                                                                     {"xhigh", EffortWord::XHigh}};
  for (const auto& [word, effort] : words) {
    if (last == word) {
      return EffortSuffix{std::string(model_name.substr(0, dash)), effort};
    }
  }
  return std::nullopt;
}

bool is_reasoning_model_name(std::string_view model_name) {
  if (is_reasoning_family(model_name)) {
    return true;
  }
  const std::string lower = ascii_lower(model_name);
  if (lower.find("claude") != std::string::npos) {
    return true;
  }
  if (lower.starts_with("gemini-3") || lower.find("/gemini-3") != std::string::npos ||
      lower.find("-gemini-3") != std::string::npos) {
    return true;
  }
  // Must stay ahead of the prefix tests below: "grok-4.20-non-reasoning" starts with "grok-4.20"
  // and would otherwise count as reasoning.
  if (lower.find("non-reasoning") != std::string::npos || lower.find("non_reasoning") != std::string::npos) {
    return false;
  }
  if (is_grok_effort_model(model_name)) {
    return true;
  }
  for (std::string_view prefix : {"grok-4.20", "grok-4-0709", "grok-4-fast-reasoning", "grok-4-1-fast-reasoning"}) {
    if (lower.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

}  // namespace tovan::conversation
