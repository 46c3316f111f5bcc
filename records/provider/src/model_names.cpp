/*
 * Judges a model by the spelling of its name alone: whether it belongs to a reasoning family,
 * whether it ends in an effort word, and which effort word to send for a requested level.
 * Comparisons use an ASCII lower-cased copy, and split_effort_suffix() relies on
 * is_reasoning_model() before it cuts anything off.
 */
#include "tovan/provider/model_names.hpp"

#include "tovan/conversation/model_names.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tovan::provider {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// At `p`: "o" and digits ending the name or followed by "-", or "gpt-5"/"gpt-6" ending
// the name or followed by "-" or ".".
bool family_at(const std::string& s, std::size_t p) {
  if (s[p] == 'o') {
    std::size_t q = p + 1;
    while (q < s.size() && is_digit(s[q])) ++q;
    // At least one digit is required: "o3" and "o3-mini" match, "omni" and "o3x" do not.
    if (q > p + 1 && (q == s.size() || s[q] == '-')) return true;
  }
  // The length test comes before s[p + 4] is read, since the name may end right after "gpt-".
  // "gpt-5.1" matches, "gpt-50" does not.
  if (s.compare(p, 4, "gpt-") == 0 && p + 4 < s.size() && (s[p + 4] == '5' || s[p + 4] == '6')) {
    const std::size_t q = p + 5;
    if (q == s.size() || s[q] == '-' || s[q] == '.') return true;
  }
  return false;
}

}  // namespace

bool is_reasoning_model(std::string_view name) {
  const std::string s = ascii_lower(name);
  for (std::size_t p = 0; p < s.size(); ++p) {
    // A family name counts only at the start or after "-" or "/", so "x/o3" matches but the "o3"
    // inside "turbo3" does not.
    if ((p == 0 || s[p - 1] == '-' || s[p - 1] == '/') && family_at(s, p)) return true;
  }
  return false;
}

bool is_grok_reasoning_model(std::string_view name) { return conversation::is_grok_effort_model(name); }

SplitName split_effort_suffix(std::string_view name) {
  // Other families keep their last word, since there it may be part of the name. "GPT-5-High"
  // splits into "GPT-5" and "high": the name keeps its case, the word is lowered. "gpt-5-mini"
  // stays whole.
  if (is_reasoning_model(name)) {
    const auto dash = name.rfind('-');
    if (dash != std::string_view::npos && dash > 0) {
      const std::string word = ascii_lower(name.substr(dash + 1));
      if (word == "none" || word == "low" || word == "medium" || word == "high" || word == "xhigh") {
        return {std::string(name.substr(0, dash)), word};
      }
    }
  }
  return {std::string(name), std::nullopt};
}

std::optional<std::string> supported_reasoning_effort(std::string_view model, ThinkingEffort effort) {
  const std::string s = ascii_lower(model);
  auto has = [&](std::string_view n) { return s.find(n) != std::string::npos; };
  std::vector<std::string_view> accepted;
  if (!has("gpt-5") && !has("gpt-6")) {
    accepted = {"low", "medium", "high"};
  } else if (has("-pro") || has("/pro")) {
    // Tested before the version numbers, so "gpt-5.4-pro" gets this single choice and not the
    // wider list below.
    accepted = {"high"};
  } else if (has("gpt-5.4") || has("gpt-5-4") || has("gpt-5.5") || has("gpt-5-5") || has("gpt-5.6") ||
             has("gpt-5-6")) {
    accepted = {"none", "low", "medium", "high", "xhigh"};
  } else {
    accepted = {"low", "medium", "high"};
  }
  // Words in order of preference for each level; the first one the model accepts is used. Max
  // gives "xhigh" for "gpt-5.4" but "high" for "o3". Off gives "none" or else "low", and no value
  // for "gpt-5-pro", which accepts neither.
  std::vector<std::string_view> prefs;
  switch (effort) {
    case ThinkingEffort::Off: prefs = {"none", "low"}; break;
    case ThinkingEffort::Low: prefs = {"low", "medium", "high", "xhigh"}; break;
    case ThinkingEffort::Medium: prefs = {"medium", "high", "low", "xhigh"}; break;
    case ThinkingEffort::High: prefs = {"high", "medium", "xhigh", "low"}; break;
    case ThinkingEffort::Max: prefs = {"xhigh", "high", "medium", "low"}; break;
  }
  for (auto w : prefs) {
    if (std::find(accepted.begin(), accepted.end(), w) != accepted.end()) return std::string(w);
  }
  return std::nullopt;
}

}  // namespace tovan::provider
