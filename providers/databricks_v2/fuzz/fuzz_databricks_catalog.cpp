// The gateway's two model catalogs come from the workspace: any bytes read as a page of
// either give model names or none, never a crash; a name is never empty, and a model
// service's name is what follows its prefix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovan/databricks_v2/databricks_v2_provider.hpp"

using namespace tovan;
namespace v2 = databricks_v2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto page = provider::parse_strict(text);
  if (!page) return 0;
  for (const v2::CatalogSource* source : {&v2::kGatewayEndpoints, &v2::kModelServices}) {
    const provider::Json* entries = &*page;
    if (page->is_object()) {
      if (auto list = page->find(std::string(source->list_key)); list != page->end()) entries = &*list;
    }
    if (!entries->is_array()) continue;
    for (const auto& entry : *entries) {
      auto name = v2::catalog_model_name(entry, *source);
      if (!name) continue;
      if (name->empty()) std::abort();
      const std::string full = entry.at("name").get<std::string>();
      if (source->name_prefix && full != std::string(*source->name_prefix) + *name) std::abort();
      if (!source->name_prefix && full != *name) std::abort();
      (void)v2::api_style_for_model(*name);
    }
  }
  return 0;
}
