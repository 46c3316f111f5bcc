#pragma once
// Searching long lists in the provider dialog: the providers by a typed term scored like
// the lists' type-to-filter, the models by a plain substring, and a model typed by hand.

#include <string>
#include <string_view>
#include <vector>

#include <tovan/base/error.hpp>
#include <tovan/configure/dialog_prompts.hpp>

namespace tovan::configure {

inline constexpr std::string_view kNewSearch = "__new_search__";
inline constexpr std::string_view kRefine = "__refine__";
inline constexpr std::string_view kUnlisted = "__unlisted__";

// The chosen provider's name.
[[nodiscard]] Result<std::string> search_providers(DialogPrompts& prompts, const std::vector<ChoiceItem>& providers);
// The chosen model's name.
[[nodiscard]] Result<std::string> search_models(DialogPrompts& prompts, const std::vector<std::string>& models,
                                                std::string_view default_model);
// The typed name, trimmed; blank answers are refused.
[[nodiscard]] Result<std::string> prompt_unlisted_model(DialogPrompts& prompts, std::string_view placeholder);

}  // namespace tovan::configure
