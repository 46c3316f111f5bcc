// The extension records of a session/new "_meta" come from the ACP client: for any text
// the list reads or is refused with invalid params, and every record read maps onto a
// configuration or is refused the same way; a configuration that maps keeps the
// record's name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovan/acp/client_extensions.hpp"
#include "tovan/json/document.hpp"

namespace json = tovan::json;
namespace extensions = tovan::acp::extensions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::Document::parse(text);
  if (!doc) return 0;
  tovan::Json meta = tovan::Json::object();
  meta["enabledExtensions"] = doc->root().value();
  auto list = extensions::enabled_extensions_from_meta(meta);
  if (!list) {
    if (list.error().code != -32602) std::abort();
    return 0;
  }
  if (!*list) std::abort();  // the member was there
  for (auto record : **list) {
    const bool mcp = record.kind == extensions::TovanExtension::Kind::Mcp;
    const std::string name = mcp ? record.server.name : record.name;
    auto config = extensions::session_extension_config_from_client(std::move(record));
    if (!config) {
      if (config.error().code != -32602) std::abort();
      continue;
    }
    if (config->name() != name) std::abort();
  }
  return 0;
}
