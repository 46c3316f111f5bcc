/*
 * Resolves a provider and model name, as configured or as a service spells them, to the id of a
 * registry record. The model name is first normalized by patterns that put a dot into split
 * versions and cut off trailing dates and tags, with the results held in a small locked table. The
 * mapping then tries a chain of guesses, from the provider's own records to the vendor inferred
 * from the name, and stops at the first one the registry holds. Every guess is checked against the
 * registry, so the order of the attempts decides which record wins when several exist.
 */
#include "tovan/canonical/name_builder.hpp"

// Must stand before the include: pcre2.h takes the code unit width from it to give the unsuffixed
// function names their meaning.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <tovan/unicode/case_mapping.hpp>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tovan/canonical/canonical_model_registry.hpp"

namespace tovan::canonical::name_builder {

namespace {

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

// The pattern texts are fixed, so compiling them cannot fail.
Code compile(std::string_view pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  // With PCRE2_UTF and PCRE2_UCP together, \d matches any Unicode decimal digit, so one digit can
  // take several bytes. Code working on the matches must not assume one byte per digit.
  return Code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                            &code, &offset, nullptr));
}

struct Match {
  std::size_t start;
  std::size_t end;
  std::string group1;
};

std::optional<Match> first_match(const pcre2_code* code, std::string_view text, std::size_t from = 0) {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, data.get(), nullptr);
  // A negative result is either no match or an error, such as text that is not valid UTF-8. Both
  // count as no match, so such a name passes through the patterns unchanged.
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data.get());
  Match m{v[0], v[1], {}};
  // The group is copied out because the match data is freed on return. Patterns without a group
  // leave group1 empty.
  if (rc > 1 && v[2] != PCRE2_UNSET) m.group1 = std::string(text.substr(v[2], v[3] - v[2]));
  return m;
}

struct Patterns {
  // Both numbers must be single digits with a hyphen, an "@" or the end after them. "-4-5-"
  // therefore matches, while "-4-20250514" does not, and a date is not mistaken for a minor
  // version.
  Code version = compile(R"(-(\d)-(\d)(-|@|$))");
  std::array<Code, 6> suffixes{compile(R"(-latest$)"),       compile(R"(-\d{8}$)"),
                               compile(R"(@\d{8}$)"),        compile(R"(-\d{4}$)"),
                               compile(R"(-\d{4}-\d{2}-\d{2}$)"), compile(R"(-bedrock$)")};
  struct Family {
    std::string name;
    Code version_first;
    Code family_first;
  };
  std::vector<Family> claude;

  Patterns() {
    for (const char* family : {"sonnet", "opus", "haiku", "fable"}) {
      const std::string f(family);
      // The two spellings of a Claude name, "claude-4-5-sonnet" and "claude-sonnet-4-5". Group 1
      // is the version in both, here "4-5", which lets the mapping rebuild the name in the other
      // order.
      claude.push_back({f, compile("claude-([0-9.-]+)-" + f), compile("claude-" + f + "-([0-9.-]+)")});
    }
  }
};

const Patterns& patterns() {
  // Compiled once, on first use, and only read afterwards, so threads can match with the same
  // patterns.
  static const Patterns p;
  return p;
}

std::string lower(std::string_view text) {
  return unicode::to_lower(text);
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  for (auto p : prefixes) {
    if (s.starts_with(p)) return true;
  }
  return false;
}

bool is_char_boundary(std::string_view s, std::size_t pos) {
  // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a character. The caller
  // must keep pos within s.size().
  return pos == s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

constexpr std::array<std::string_view, 22> kFamilyMarkers = {
    "claude-", "gpt-",     "gemini-",  "gemma-",   "o1-",  "o1",       "o3-",        "o3",
    "o4-",     "llama-",   "mistral-", "mixtral-", "chatgpt-", "deepseek-", "qwen-", "grok-",
    "jamba-",  "command-", "codestral", "ministral-", "pixtral-", "devstral-"};

constexpr std::array<std::string_view, 14> kVendorKeys = {
    "anthropic", "openai", "google", "meta-llama", "mistralai", "cohere", "ai21",
    "amazon",    "deepseek", "qwen", "x-ai",       "nvidia",    "microsoft", "perplexity"};

}  // namespace

std::string map_provider_name(std::string_view provider_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kMap = {{
      {"xai", "x-ai"},
      {"xai_oauth", "x-ai"},
      {"zhipu", "zhipuai"},
      {"novita", "novita-ai"},
      {"kimi_code", "kimi-for-coding"},
      {"aws_bedrock", "amazon-bedrock"},
      {"opencode_go", "opencode-go"},
      {"opencode_zen", "opencode"},
      {"azure_openai", "azure"},
      {"azure_foundry", "azure"},
      {"gemini_oauth", "google"},
      {"gcp_vertex_ai", "google-vertex"},
      {"ollama_cloud", "ollama-cloud"},
      {"databricks_v2", "databricks"},
      {"openai_compatible", "openai"},
  }};
  // The comparison is exact, including case. A name not in the table is returned as it came, so it
  // must already be a registry key to find anything.
  for (const auto& [name, key] : kMap) {
    if (name == provider_name) return std::string(key);
  }
  return std::string(provider_name);
}

bool is_aggregator_provider(std::string_view provider_name) {
  // Takes the provider name before mapping, not the registry key. "azure" counts as an aggregator
  // and "azure_openai" does not, although both look under "azure"; passing the mapped key here
  // would change the order of the attempts for the second.
  for (std::string_view p : {"azure", "tetrate", "bedrock", "databricks", "databricks_v2", "azure_foundry"}) {
    if (p == provider_name) return true;
  }
  return false;
}

namespace {

std::string normalize_uncached(std::string_view model_name) {
  const auto& p = patterns();
  // One left-to-right pass of the version pattern; the third group is kept.
  std::string text;
  std::size_t at = 0;
  while (at <= model_name.size()) {
    auto m = first_match(p.version.get(), model_name, at);
    if (!m) break;
    // Groups 1 and 2 are the single digits around the inner hyphen, which may be wider
    // than one byte when they are not ASCII.
    std::string_view whole = model_name.substr(m->start, m->end - m->start);
    // The search starts at 1 to step over the leading hyphen. For "-4-5-" inner is 2, first is "4"
    // and rest is "5-", which gives "-4.5-".
    const std::size_t inner = whole.find('-', 1);
    std::string_view first = whole.substr(1, inner - 1);
    std::string_view rest = whole.substr(inner + 1);
    text.append(model_name.substr(at, m->start - at));
    text.append("-").append(first).append(".").append(rest);
    if (m->end == m->start) break;
    // Scanning resumes after the closing separator, which is then used up: "x-1-2-3-4" becomes
    // "x-1.2-3-4", since the hyphen before the 3 belongs to the first match.
    at = m->end;
  }
  if (at < model_name.size()) text.append(model_name.substr(at));

  // Repeats until a whole pass removes nothing, because cutting one suffix can expose another that
  // was already tried. "m-latest-bedrock" loses "-bedrock" in the first pass and "-latest" in the
  // second. Each change shortens the text, so the loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& suffix : p.suffixes) {
      if (auto m = first_match(suffix.get(), text)) {
        if (m->end > m->start) {
          text.erase(m->start, m->end - m->start);
          changed = true;
        }
      }
    }
  }
  return text;
}

// A turn looks up its model's canonical name more than once, each time through eight
// patterns; the names a process meets are few.
class NormalizedNames {
public:
  std::string get(std::string_view model_name) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = known_.find(model_name); it != known_.end()) return it->second;
    }
    // Runs without the lock, so two threads may normalize the same new name at once. They get
    // equal results, and emplace keeps whichever was stored first.
    std::string normalized = normalize_uncached(model_name);
    std::lock_guard lock(mutex_);
    // Names come from configuration and model lists: a bounded table, started over when full.
    if (known_.size() >= kCapacity) known_.clear();
    known_.emplace(std::string(model_name), normalized);
    return normalized;
  }

private:
  static constexpr std::size_t kCapacity = 256;
  // The transparent hash, with std::equal_to<>, lets find take a string_view without building a
  // string for each lookup.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::mutex mutex_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> known_;
};

}  // namespace

std::string normalize_model_name(std::string_view model_name) {
  static NormalizedNames names;
  return names.get(model_name);
}

std::optional<std::string> infer_vendor(std::string_view model_name) {
  const std::string m = lower(model_name);
  auto has = [&](std::string_view w) { return m.find(w) != std::string::npos; };
  // The order of the tests decides names that hold several markers:
  // "deepseek-r1-distill-llama-70b" yields "meta-llama", because "llama" is tested before
  // "deepseek". Short markers such as "o1" count only at the start, as they could turn up inside
  // unrelated names.
  if (has("claude")) return "anthropic";
  if (starts_with_any(m, {"gpt-", "o1", "o3", "o4", "chatgpt-"})) return "openai";
  if (starts_with_any(m, {"gemini-", "gemma-"})) return "google";
  if (has("llama")) return "meta-llama";
  if (starts_with_any(m, {"mistral", "mixtral", "codestral", "ministral", "pixtral", "voxtral", "devstral"})) {
    return "mistralai";
  }
  if (has("deepseek")) return "deepseek";
  if (has("qwen")) return "qwen";
  if (has("grok")) return "x-ai";
  if (has("jamba")) return "ai21";
  if (has("command")) return "cohere";
  return std::nullopt;
}

std::optional<std::string> map_to_canonical_model(std::string_view provider_name, std::string_view model_name,
                                                  const CanonicalModelRegistry& registry) {
  const std::string key = map_provider_name(provider_name);
  const bool aggregator = is_aggregator_provider(provider_name);
  auto get = [&](std::string_view provider, std::string_view model) -> std::optional<std::string> {
    if (const auto* record = registry.get(provider, model)) return record->id;
    return std::nullopt;
  };
  const std::string normalized = normalize_model_name(model_name);

  if (provider_name == "gcp_vertex_ai") {
    if (auto id = get(key, normalized)) return id;
    if (auto id = get(key, model_name)) return id;
    // A Gemini name that google-vertex lacks ends here instead of falling through to the "google"
    // records. Other names, such as Claude models, go on to the vendor guesses.
    if (model_name.starts_with("gemini-")) return std::nullopt;
  } else if (!aggregator) {
    // The normalized name goes first, so "claude-3-5-haiku-20241022" is looked up as
    // "claude-3.5-haiku" and only then as written. Aggregators skip this step and try their own
    // key last, preferring the vendor's record.
    if (auto id = get(key, normalized)) return id;
    if (auto id = get(key, model_name)) return id;
  }

  // From the earliest family marker on, letters as given.
  const std::string lowered = lower(model_name);
  std::size_t position = std::string::npos;
  // The smallest position wins, so the order of the markers does not matter. In
  // "databricks-claude-sonnet-4-5" the marker "claude-" is found at 11 and s becomes
  // "claude-sonnet-4-5".
  for (auto marker : kFamilyMarkers) position = std::min(position, lowered.find(marker));
  std::string_view s = model_name;
  // The position was measured in the lowered text, and lowering can change byte lengths outside
  // ASCII. These checks keep the cut inside model_name and off the middle of a character.
  if (position != std::string::npos && position <= model_name.size() && is_char_boundary(model_name, position)) {
    s = model_name.substr(position);
  }

  if (s.starts_with("claude-")) {
    for (const auto& family : patterns().claude) {
      std::optional<std::string> alternate;
      if (auto m = first_match(family.version_first.get(), s)) {
        // Swaps the word order: "claude-4-sonnet" is tried as "claude-sonnet-4", and the branch
        // below turns "claude-sonnet-4-5" into "claude-4-5-sonnet", which normalizes to
        // "claude-4.5-sonnet".
        alternate = "claude-" + family.name + "-" + m->group1;
      } else if (auto m2 = first_match(family.family_first.get(), s)) {
        alternate = "claude-" + m2->group1 + "-" + family.name;
      }
      if (!alternate) continue;
      if (auto vendor = infer_vendor(*alternate)) {
        if (auto id = get(*vendor, normalize_model_name(*alternate))) return id;
      }
      // Only the first family that matches is tried. If the swapped name is unknown, the name in
      // its given order gets its turn below.
      break;
    }
  }

  if (auto vendor = infer_vendor(s)) {
    if (auto id = get(*vendor, normalize_model_name(s))) return id;
  }
  if (auto vendor = infer_vendor(model_name)) {
    if (auto id = get(*vendor, normalized)) return id;
  }
  for (auto vendor : kVendorKeys) {
    // The hyphen must follow the vendor at once and is cut off with it: "nvidia-x" looks for "x"
    // under "nvidia".
    if (s.size() > vendor.size() && s.starts_with(vendor) && s[vendor.size()] == '-') {
      if (auto id = get(vendor, normalize_model_name(s.substr(vendor.size() + 1)))) return id;
      break;
    }
  }
  if (aggregator) {
    if (auto id = get(key, model_name)) return id;
    if (auto id = get(key, normalized)) return id;
  }
  return std::nullopt;
}

}  // namespace tovan::canonical::name_builder
