// Reads arbitrary text as a configuration file: parsing never crashes, every parsed value
// is written back to text that reads as the same value, and the record decoders accept or
// refuse any shape without crashing. The same text as an environment override value.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/config/env_value.hpp"
#include "tovan/config/extension_entry.hpp"
#include "tovan/config/plugins.hpp"
#include "tovan/config/providers.hpp"
#include "tovan/config/yaml_value.hpp"

using namespace tovan::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)base::parse_env_value(text);
  auto value = parse_yaml(text);
  if (!value) return 0;

  auto emitted = emit_yaml(*value);
  if (!emitted) return 0;
  auto again = parse_yaml(*emitted);
  // Our own output must read back, unless the copies of its aliases made it too large.
  if (!again && emitted->size() <= kMaxYamlBytes) std::abort();
  if (!again) return 0;
  auto emitted_again = emit_yaml(*again);
  if (!emitted_again || *emitted_again != *emitted) std::abort();

  (void)decode_value<ExtensionEntry>(*value);
  (void)decode_value<providers::ProviderEntry>(*value);
  (void)decode_value<plugins::PluginsMap>(*value, ValueSource::Yaml);
  (void)decode_value<plugins::PluginsMap>(*value, ValueSource::Json);
  (void)to_json(*value);
  return 0;
}
