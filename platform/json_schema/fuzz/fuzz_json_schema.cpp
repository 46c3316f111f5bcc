// Schemas come from recipes and tool definitions: compiling any JSON must never crash,
// and a compiled schema must check any value (here the schema itself) without crashing.

#include <cstdint>
#include <string_view>

#include "tovan/json_schema/validator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto schema = tovan::json_schema::Json::parse(text, nullptr, false);
  if (schema.is_discarded()) return 0;
  auto validator = tovan::json_schema::Validator::compile(schema);
  if (!validator) return 0;
  (void)validator->validate(schema);
  (void)validator->validate(tovan::json_schema::Json::object());
  return 0;
}
