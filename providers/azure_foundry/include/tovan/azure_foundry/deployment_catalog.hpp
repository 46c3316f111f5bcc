#pragma once
// What an Azure AI Foundry endpoint is and what runs behind a deployment name: the kind
// of endpoint, the API family of a model, a project's deployments listing read page by
// page, and the model record of a deployment from the canonical catalog.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/model_info.hpp"
#include "tovan/provider/provider.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::azure_foundry {

// The DNS suffix of Azure AI Foundry resource hosts.
inline constexpr std::string_view kAiServicesSuffix = ".services.ai.azure.com";

enum class EndpointKind { Project, Resource, Maas };
// "/api/projects/" anywhere makes a project endpoint; a host (port included) ending in the
// AI Services suffix a resource endpoint; anything else a serverless model endpoint.
EndpointKind endpoint_kind(std::string_view endpoint);

enum class ModelFamily { OpenAi, Anthropic, Other };
// "claude..." speaks Anthropic messages; the o-series and gpt-5/gpt-6 the Responses API.
ModelFamily model_family(std::string_view model);

struct DeploymentInfo {
  std::string model;
  ModelFamily family = ModelFamily::Other;

  friend bool operator==(const DeploymentInfo&, const DeploymentInfo&) = default;
};

struct DeploymentListing {
  std::vector<std::string> names;  // sorted, without duplicates
  std::map<std::string, DeploymentInfo> deployments;
};

// Follows "nextLink" from "deployments?api-version=<version>" until the last page.
async::Task<provider::ProviderResult<DeploymentListing>> list_deployments(const http::ApiClient& client,
                                                                             std::string api_version);

// One page's deployments added to `into` (a name seen again takes the later entry); the
// path of the next page, if any. Anything that is not an object ends the listing.
std::optional<std::string> read_deployments_page(const provider::Json& page, DeploymentListing& into,
                                                 std::string_view api_version);

// The link of the next page, with the API version added when it carries none.
std::string next_page_path(std::string link, std::string_view api_version);

// The record of a deployment: its own name, the model behind it, that model's context
// limit and reasoning flag from the catalog (tried as given, lower-cased, and without an
// effort suffix).
provider::ModelInfo deployment_model_info(std::string_view deployment, std::string_view model);

// Offered when nothing is configured and no listing exists.
const std::vector<std::string>& builtin_models();

}  // namespace tovan::azure_foundry
