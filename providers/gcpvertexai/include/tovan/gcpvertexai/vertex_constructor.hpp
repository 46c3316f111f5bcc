#pragma once
// Vertex AI: finds the Google Cloud credentials before the provider exists.

#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::gcpvertexai {

provider_registry::SharedConstructor vertex_constructor();

}  // namespace tovan::gcpvertexai
