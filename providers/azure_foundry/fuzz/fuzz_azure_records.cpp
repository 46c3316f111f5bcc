// Reads arbitrary text as what Azure sends back: the az tool's token answer and a page of
// a Foundry deployments listing. Nothing crashes; every listed name has its deployment.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/azure_auth/azure_auth.hpp"
#include "tovan/azure_foundry/deployment_catalog.hpp"

using namespace tovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)azure_auth::parse_token_response(text);
  auto page = provider::Json::parse(text, nullptr, false);
  if (page.is_discarded()) return 0;
  azure_foundry::DeploymentListing listing;
  auto next = azure_foundry::read_deployments_page(page, listing, "v1");
  if (next && next->find("api-version=") == std::string::npos) std::abort();
  for (const auto& name : listing.names) {
    if (!listing.deployments.contains(name)) std::abort();
  }
  for (const auto& [name, info] : listing.deployments) (void)azure_foundry::model_family(info.model);
  return 0;
}
