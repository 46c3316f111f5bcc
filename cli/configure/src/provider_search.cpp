#include "tovan/configure/provider_search.hpp"

#include <ostream>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/configure/item_filter.hpp>
#include <tovan/output/console.hpp>
#include "tovan/base/try.hpp"

namespace tovan::configure {
namespace {

// Never a provider name: provider names hold no blanks.
constexpr std::string_view kSearchAgain = "\x1f search again";

void clear_screens() {
  auto& out = *output::console().out;
  out << "\x1b[2J\x1b[H";
  out.flush();
  if (!out) return;
  auto& err = *output::console().err;
  err << "\x1b[2J\x1b[H";
  err.flush();
}

}  // namespace

Result<std::string> search_providers(DialogPrompts& prompts, const std::vector<ChoiceItem>& providers) {
  std::vector<std::string> labels;
  for (const auto& item : providers) labels.push_back(item.label);
  std::string term;
  while (true) {
    TOVAN_TRY(auto typed, prompts.text({.title = "Search model providers",
                               .placeholder = "e.g., OpenAI, Anthropic, local",
                               .default_answer = term,
                               .required = true,
                               .validate = nullptr}));
    term = std::string(base::trim_whitespace(typed));
    const auto matches = filter_items(labels, term);
    if (matches.empty()) {
      TOVAN_TRY_VOID(prompts.warning("No matching providers. Try a different search term."));
      continue;
    }
    SelectPrompt select{.title = "Which model provider should we use?", .max_rows = 10};
    for (std::size_t i : matches) select.items.push_back(providers[i]);
    select.items.push_back({std::string(kSearchAgain), "Search again...", "Enter a different search term"});
    TOVAN_TRY(auto chosen, prompts.select(select));
    if (chosen != kSearchAgain) return std::move(chosen);
  }
}

Result<std::string> search_models(DialogPrompts& prompts, const std::vector<std::string>& models,
                                  std::string_view default_model) {
  std::string term;
  while (true) {
    clear_screens();
    (void)prompts.info(fmt::format("🔍 {} models available. Type to filter.", models.size()));
    TOVAN_TRY(auto typed, prompts.text({.title = "Filtering models, press Enter to search",
                               .placeholder = "e.g., gpt, sonnet, llama, qwen",
                               .default_answer = term,
                               .required = true,
                               .validate = nullptr}));
    term = std::string(base::trim_whitespace(typed));
    const std::string needle = base::ascii_lower(term);
    std::vector<std::string> matches;
    for (const auto& model : models) {
      if (needle.empty() || base::ascii_lower(model).find(needle) != std::string::npos) matches.push_back(model);
    }
    std::string chosen;
    if (matches.empty()) {
      TOVAN_TRY(auto answer, prompts.select({.title = "No matching models. What would you like to do?",
                                    .items = {{std::string(kNewSearch), "Start a new search...",
                                               "Enter a different search term"},
                                              {std::string(kUnlisted), "Enter a model not listed...", ""}}}));
      chosen = std::move(answer);
    } else {
      SelectPrompt select{.title = "Select a model:"};
      if (matches.size() > 30) {
        select.items.push_back({std::string(kRefine),
                                fmt::format("Refine search to see more (showing 30 of {} results)", matches.size()),
                                "Too many matches"});
      } else {
        select.items.push_back({std::string(kNewSearch), "Start a new search...", "Enter a different search term"});
      }
      for (std::size_t i = 0; i < matches.size() && i < 30; ++i) select.items.push_back({matches[i], matches[i], ""});
      select.items.push_back({std::string(kUnlisted), "Enter a model not listed...", ""});
      TOVAN_TRY(auto answer, prompts.select(select));
      chosen = std::move(answer);
    }
    if (chosen == kRefine) continue;
    if (chosen == kNewSearch) {
      term.clear();
      continue;
    }
    if (chosen == kUnlisted) return prompt_unlisted_model(prompts, default_model);
    return chosen;
  }
}

Result<std::string> prompt_unlisted_model(DialogPrompts& prompts, std::string_view placeholder) {
  TOVAN_TRY(auto typed, prompts.text({.title = "Enter the model name:",
                             .placeholder = std::string(placeholder),
                             .default_answer = std::nullopt,
                             .required = true,
                             .validate = [](std::string_view text) -> std::optional<std::string> {
                               if (base::trim_whitespace(text).empty()) return "Please enter a model name";
                               return std::nullopt;
                             }}));
  return std::string(base::trim_whitespace(typed));
}

}  // namespace tovan::configure
