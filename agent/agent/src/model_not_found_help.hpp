#pragma once
// A request refused with a 4xx status that names the model gets the provider's model
// list appended, so the user sees what to choose instead.

#include <tovan/provider/provider.hpp>

namespace tovan::agent {

provider::Task<provider::ProviderError> enhance_model_not_found_error(provider::ProviderError error,
                                                                      provider::ProviderPtr provider, bool toolshim);

}  // namespace tovan::agent
