#pragma once
// A request refused with a 4xx status that names the model gets the provider's model
// list appended, so the user sees what to choose instead.

#include <string_view>

#include <tovan/provider/provider.hpp>

namespace tovan::agent {

// Whether one line of `text` holds a 4xx status (three digits standing alone) and the word
// "model", in either order, in any case. A scan, not a pattern: a provider's error text can
// be long, and a backtracking search of it once ran out of stack.
bool mentions_model_refusal(std::string_view text);

provider::Task<provider::ProviderError> enhance_model_not_found_error(provider::ProviderError error,
                                                                      provider::ProviderPtr provider, bool toolshim);

}  // namespace tovan::agent
