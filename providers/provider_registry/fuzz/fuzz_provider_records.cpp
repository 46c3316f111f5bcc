// Reads arbitrary text as the records the registry takes from outside: a stored token file,
// a token endpoint answer, a provider definition, an RFC 3339 time and a callback query.
// Nothing crashes; a token record or a provider definition read back from our own text
// is the same record.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/base/text.hpp"
#include "tovan/provider_registry/command_auth.hpp"
#include "tovan/provider_registry/declarative_config.hpp"
#include "tovan/provider_registry/huggingface_tokens.hpp"

using namespace tovan::provider_registry;
namespace base = tovan::base;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto tokens = TokenData::from_json(text)) {
    auto again = TokenData::from_json(tokens->to_json());
    if (!again || *again != *tokens) std::abort();
  }
  (void)TokenResponse::from_json(text);
  if (auto definition = DeclarativeProviderConfig::parse(text)) {
    // A definition written as a custom provider file reads back to the same file.
    const auto written = definition->to_file_text();
    auto again = DeclarativeProviderConfig::parse(written);
    if (!again || again->to_file_text() != written) std::abort();
  }
  if (auto t = tovan::parse_rfc3339(text, tovan::Rfc3339Reading::lenient)) {
    auto back = tovan::parse_rfc3339(tovan::format_rfc3339(*t));
    if (!back || *back != *t) std::abort();
  }
  auto trimmed = std::string(base::trim_whitespace(text));
  if (trimmed.size() > text.size()) std::abort();
  auto lossy = base::to_valid_utf8(text);
  if (!base::is_valid_utf8(lossy)) std::abort();
  if (truncate_utf8(lossy, 500).size() > 500 || !base::is_valid_utf8(truncate_utf8(lossy, 500))) std::abort();
  return 0;
}
