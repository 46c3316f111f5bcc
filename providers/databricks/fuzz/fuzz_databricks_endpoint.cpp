// A serving endpoint's description comes from the workspace: any bytes read as one (or as
// the listing of all) give endpoint metadata or nothing, never a crash. The metadata names
// the endpoint it was read from, and a served model, when named, is another one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/databricks/databricks_provider.hpp"

using namespace tovan;

namespace {

void check(const provider::Json& value) {
  auto m = databricks::parse_endpoint_metadata(value);
  if (!m) return;
  if (!value.is_object() || value.at("name") != m->name) std::abort();
  if (m->served_model && *m->served_model == m->name) std::abort();
  if (m->model_provider && !m->served_model) std::abort();
  (void)m->to_model_info();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = provider::parse_strict(text);
  if (!value) return 0;
  check(*value);
  if (value->is_object()) {
    if (auto endpoints = value->find("endpoints"); endpoints != value->end() && endpoints->is_array()) {
      for (const auto& e : *endpoints) check(e);
    }
  }
  return 0;
}
