// The files a plugin repository or a user writes (install record, Gemini manifest,
// settings file, SKILL.md) are read from any text without a throw; a record that reads
// writes back to a text that reads to the same record, and a rewritten SKILL.md names
// the qualified skill.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <tovan/plugins/install_metadata.hpp>
#include <tovan/plugins/installer.hpp>
#include <tovan/plugins/plugin_settings.hpp>
#include <tovan/plugins/plugin_skills.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace p = tovan::plugins;
  if (auto record = p::install::parse_install_metadata(text)) {
    const std::string written = p::install::install_record_text(*record);
    auto again = p::install::parse_install_metadata(written);
    if (!again || again->source != record->source || again->format != record->format ||
        again->auto_update != record->auto_update || again->last_update_check != record->last_update_check) {
      std::abort();
    }
  }
  (void)p::formats::parse_gemini_manifest(text);
  (void)p::discovery::parse_plugin_settings(text);
  if (auto rewritten = p::formats::qualified_skill_text(text, "p:s")) {
    if (rewritten->find("p:s") == std::string::npos) std::abort();
  }
  return 0;
}
