// Arbitrary JSON schemas through the declaration generator and a registration.
#include <tovan/code_mode/declarations.hpp>
#include <tovan/code_mode/runtime_instance.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // With exceptions turned off, malformed input comes back as a discarded value and the run ends
  // early.
  auto schema = tovan::Json::parse(text, nullptr, false);
  if (schema.is_discarded()) {
    return 0;
  }
  auto decl = tovan::code_mode::declare_type("Fuzz", schema);
  if (decl.type_name.empty()) {
    __builtin_trap();
  }
  tovan::code_mode::RuntimeInstance instance;
  // One schema serves as both input and output, and the description carries a comment terminator
  // to exercise its escaping. A refusal is a valid outcome; only an accepted function must have
  // its file.
  if (instance.register_function({"fuzz_fn", "fuzz", "fuzzed */ text", schema, schema})) {
    (void)instance.function_listing();
    (void)instance.function_details({{"Fuzz", "fuzzFn"}});
    if (!instance.sdk_files().contains("/sdk/Fuzz/fuzzFn.d.ts")) {
      __builtin_trap();
    }
  }
  return 0;
}
