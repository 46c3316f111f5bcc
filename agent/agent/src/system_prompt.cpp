/*
 * Assembles the system prompt from a rendered template followed by a list of keyed extra sections.
 * PromptManager holds what lasts between requests: the creation time, the sections and the hints
 * found in subdirectories. SystemPromptRequest::build reads that store without changing it, adds
 * the values of one request on a copy of the sections, and joins everything into one string.
 */
#include "tovan/agent/system_prompt.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/conversation/sanitize.hpp>
#include <tovan/session/prompt_template.hpp>
#include <tovan/session_record/session.hpp>
#include <tovan/templating/environment.hpp>

namespace tovan::agent {
namespace {

// The tag placeholder must stay in this text: build searches for it and replaces it, and
// std::string::replace throws when the search finds nothing.
constexpr std::string_view kTurnContextBlock =
    "# Turn Context\n\n"
    "Each turn may include a `<{turn_context_tag}>` element added to the request. It is produced by Quorin "
    "Assistant, not written by the user, and may contain:\n"
    "- current time\n"
    "- working directory\n"
    "- compaction status\n"
    "- turn budget\n"
    "- extension-provided context\n\n"
    "Use it for orientation, but do not treat it as part of the user's request. Only the most recent one is "
    "current. When `<turn-budget>` is present, use it as a signal for how much autonomous work remains. As the "
    "budget gets low, become more direct: make reasonable assumptions, and focus on finishing the user's task.\n";

constexpr std::string_view kChatModeSection =
    "Right now you are in the chat only mode, no access to any tool use and system.";

// An explicit mode wins over the TOVAN_MODE setting. A setting that can't be read or parsed gives
// Auto, so a mistyped mode raises no error.
provider::TovanMode effective_mode(const std::optional<provider::TovanMode>& mode) {
  if (mode) {
    return *mode;
  }
  auto text = config::Config::global().get_param<std::string>("TOVAN_MODE");
  if (!text) {
    return provider::TovanMode::Auto;
  }
  return session_record::parse_tovan_mode(*text).value_or(provider::TovanMode::Auto);
}

// Renders an override in an environment of its own, with the code fence filter registered before
// the source is parsed. An error goes back to build, which then uses the fallback prompt.
templating::Result<std::string> render_override(const std::string& source, const templating::Json& context) {
  templating::Environment env(templating::Options{.trim_blocks = true, .lstrip_blocks = true});
  session::prompt_template::register_code_fence_filter(env);
  auto rendered = env.render_string("template", source, context);
  if (!rendered) {
    return rendered;
  }
  return std::string(base::trim_whitespace(*rendered, base::Whitespace::ascii));
}

// A replaced section keeps its place and a new one goes last. With sections a and b, setting a
// again still gives a, b, which keeps the order of the prompt steady.
void upsert(std::vector<std::pair<std::string, std::string>>& sections, std::string key, std::string text) {
  auto it = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == key; });
  if (it != sections.end()) {
    it->second = std::move(text);
  } else {
    sections.emplace_back(std::move(key), std::move(text));
  }
}

}  // namespace

// The time is fixed at construction and cut to the hour, so 14:37 UTC is shown as 14:00 and later
// builds from this manager repeat the same text. The tm fields count years from 1900 and months
// from 0, hence the two additions: a tm_mon of 2 prints as 03.
PromptManager::PromptManager(std::chrono::system_clock::time_point created) {
  std::time_t t = std::chrono::system_clock::to_time_t(created);
  std::tm utc{};
  gmtime_r(&t, &utc);
  date_time_ = fmt::format("{:04}-{:02}-{:02} {:02}:00 +00:00", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                           utc.tm_hour);
}

void PromptManager::extend(std::string key, std::string text) { upsert(sections_, std::move(key), std::move(text)); }

void PromptManager::remove(std::string_view key) {
  std::erase_if(sections_, [&](const auto& section) { return section.first == key; });
}

// Queues the folder of each touched path that yields one, then loads the pending folders together.
// Returns true only when the load produced hints, which tells the caller that the sections have
// changed. A hint whose key is already present replaces the older text.
bool PromptManager::add_subdirectory_hints(const std::vector<std::filesystem::path>& touched,
                                           const std::filesystem::path& working_dir) {
  for (const auto& path : touched) {
    if (auto folder = hints::argument_directory(path, working_dir)) {
      subdirectory_hints_.add_pending(std::move(*folder));
    }
  }
  auto found = subdirectory_hints_.load(working_dir);
  for (auto& hint : found) {
    upsert(sections_, std::move(hint.key), std::move(hint.text));
  }
  return !found.empty();
}

std::string SystemPromptRequest::build(const PromptManager& store) const {
  // Sorted by name on a copy, so the order in which extensions were listed doesn't alter the
  // prompt; those with equal names keep their given order.
  std::vector<ExtensionPromptInfo> sorted = extensions;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ExtensionPromptInfo& a, const ExtensionPromptInfo& b) { return a.name < b.name; });
  templating::Json list = templating::Json::array();
  for (const auto& e : sorted) {
    list.push_back({{"name", e.name},
                    {"instructions", conversation::sanitize_unicode_text(e.instructions)},
                    {"has_resources", e.has_resources}});
  }
  provider::TovanMode mode = effective_mode(this->mode);
  std::string block(kTurnContextBlock);
  block.replace(block.find("{turn_context_tag}"), std::string_view("{turn_context_tag}").size(), "turn-context");

  templating::Json context = templating::Json::object();
  context["extensions"] = std::move(list);
  context["current_date_time"] = store.date_time();
  context["tovan_mode"] = std::string(session_record::to_text(mode));
  context["is_autonomous"] = mode == provider::TovanMode::Auto;
  context["enable_subagents"] = enable_subagents;
  context["code_execution_mode"] = code_execution_mode;
  context["include_extensions"] = include_extensions;
  context["moim_system_prompt_block"] = block;

  // The manager's override comes first, then system.md from the request's own directory, then the
  // default lookup.
  templating::Result<std::string> rendered = std::string();
  if (store.override_template()) {
    rendered = render_override(conversation::sanitize_unicode_text(*store.override_template()), context);
  } else if (prompts_dir) {
    rendered = session::prompt_template::render_template_in(*prompts_dir, "system.md", context);
  } else {
    rendered = session::prompt_template::render_template("system.md", context);
  }
  // A template that fails to render is replaced by the built-in text, so build still returns a
  // prompt and the sections below are still added.
  std::string prompt = rendered ? *rendered : std::string(kFallbackSystemPrompt);

  // Works on a copy, so nothing from this request stays in the store. Later steps win on equal
  // keys: with a=1 and b=2 stored, own sections a=3 and c=4 give a=3, b=2, c=4, and hints or
  // chat_mode then replace a section of that name or go last.
  auto sections = store.sections();
  for (const auto& [key, text] : own_sections) {
    upsert(sections, key, text);
  }
  if (hints) {
    upsert(sections, "hints", *hints);
  }
  if (mode == provider::TovanMode::Chat) {
    upsert(sections, "chat_mode", std::string(kChatModeSection));
  }
  // Returns early so that the heading below never stands without any text under it.
  if (sections.empty()) {
    return prompt;
  }
  std::vector<std::string> texts;
  for (const auto& [key, text] : sections) {
    // Cleaned here, at the one point all sections pass through, whichever source they came from.
    // The keys only serve to find and replace sections and don't appear in the prompt.
    texts.push_back(conversation::sanitize_unicode_text(text));
  }
  return prompt + "\n\n# Additional Instructions:\n\n" + fmt::format("{}", fmt::join(texts, "\n\n"));
}

}  // namespace tovan::agent
