#include "tovan/azure_foundry/deployment_catalog.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/provider/model_capabilities.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/model_names.hpp"

namespace tovan::azure_foundry {

using provider::ProviderError;

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

ModelFamily publisher_family(std::string_view publisher) {
  const std::string p = ascii_lower(publisher);
  if (p == "anthropic") return ModelFamily::Anthropic;
  if (p == "openai") return ModelFamily::OpenAi;
  return ModelFamily::Other;
}

}  // namespace

EndpointKind endpoint_kind(std::string_view endpoint) {
  if (endpoint.find("/api/projects/") != std::string_view::npos) return EndpointKind::Project;
  std::string_view host = endpoint;
  if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find('/'));
  if (host.size() >= kAiServicesSuffix.size() && host.ends_with(kAiServicesSuffix)) return EndpointKind::Resource;
  return EndpointKind::Maas;
}

ModelFamily model_family(std::string_view model) {
  const std::string name = ascii_lower(model);
  if (name.starts_with("claude")) return ModelFamily::Anthropic;
  if (provider::is_reasoning_model(name)) return ModelFamily::OpenAi;
  return ModelFamily::Other;
}

std::string next_page_path(std::string link, std::string_view api_version) {
  if (link.find("api-version=") != std::string::npos) return link;
  link += link.find('?') != std::string::npos ? "&" : "?";
  link += "api-version=";
  link += api_version;
  return link;
}

std::optional<std::string> read_deployments_page(const provider::Json& page, DeploymentListing& into,
                                                 std::string_view api_version) {
  if (!page.is_object()) return std::nullopt;
  if (auto value = page.find("value"); value != page.end() && value->is_array()) {
    for (const auto& d : *value) {
      if (!d.is_object()) continue;
      auto name = d.find("name");
      if (name == d.end() || !name->is_string()) continue;
      DeploymentInfo info;
      auto model = d.find("modelName");
      info.model = model != d.end() && model->is_string() ? model->get<std::string>() : name->get<std::string>();
      auto publisher = d.find("modelPublisher");
      info.family = publisher != d.end() && publisher->is_string() ? publisher_family(publisher->get<std::string>())
                                                                   : model_family(info.model);
      into.names.push_back(name->get<std::string>());
      into.deployments.insert_or_assign(name->get<std::string>(), std::move(info));
    }
  }
  if (auto next = page.find("nextLink"); next != page.end() && next->is_string()) {
    return next_page_path(next->get<std::string>(), api_version);
  }
  return std::nullopt;
}

async::Task<provider::ProviderResult<DeploymentListing>> list_deployments(const http::ApiClient& client,
                                                                             std::string api_version) {
  DeploymentListing out;
  std::optional<std::string> path = "deployments?api-version=" + api_version;
  // A link seen before would only repeat its pages: it ends the listing instead of looping.
  // A server that keeps naming new pages meets the page limit instead.
  constexpr std::size_t kMaxPages = 100;
  std::set<std::string> visited;
  while (path && visited.insert(*path).second) {
    if (visited.size() > kMaxPages) {
      co_return std::unexpected(
          ProviderError::request_failed(fmt::format("Deployments listing exceeds the {} page limit", kMaxPages)));
    }
    auto response = co_await client.api_get(client.request(std::move(*path)));
    path.reset();
    if (!response) co_return std::unexpected(ProviderError::network_error(response.error().details));
    TOVAN_CO_TRY(auto page, co_await http::handle_json_response(std::move(*response)));
    path = read_deployments_page(page, out, api_version);
  }
  std::sort(out.names.begin(), out.names.end());
  out.names.erase(std::unique(out.names.begin(), out.names.end()), out.names.end());
  co_return out;
}

provider::ModelInfo deployment_model_info(std::string_view deployment, std::string_view model) {
  const auto& catalog = provider::canonical_catalog();
  auto lookup = [&](std::string_view name) { return catalog.lookup_canonical_model("azure_foundry", name); };
  auto record = lookup(model);
  if (!record) record = lookup(ascii_lower(model));
  if (!record) {
    auto split = provider::split_effort_suffix(model);
    if (split.effort) {
      record = lookup(split.base);
      if (!record) record = lookup(ascii_lower(split.base));
    }
  }
  provider::ModelInfo info;
  info.name = std::string(deployment);
  info.resolved_model = std::string(model);
  if (record) info.context_limit = record->context_limit;
  info.reasoning = record && record->reasoning ? *record->reasoning
                                               : provider::is_reasoning_model(provider::ModelConfig::for_model(std::string(model)));
  return info;
}

const std::vector<std::string>& builtin_models() {
  static const std::vector<std::string> names = {
      "Phi-4",       "Phi-4-mini",  "Meta-Llama-3.3-70B-Instruct", "Mistral-large-2411", "Cohere-command-r-plus-08-2024",
      "AI21-Jamba-1.5-Large", "DeepSeek-R1", "DeepSeek-V3", "glm-4.7", "Kimi-K2-Instruct", "claude-sonnet-4-6",
      "claude-opus-4-6", "gpt-5", "o3"};
  return names;
}

}  // namespace tovan::azure_foundry
