#pragma once
// Provider kinds put into the process-wide registry for a test, each building a scripted
// provider of its name and remembering the extensions it was built with.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <tovan/async/runtime.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>

namespace tovan::summon::testing {

struct BuiltRecord {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> extensions_of;  // kind -> extension names
};

inline BuiltRecord& built() {
  static BuiltRecord record;
  return record;
}

// `fails`: the constructor refuses with "no credentials for {name}".
inline void register_kind(async::Runtime& runtime, const std::string& name, const std::string& default_model,
                          bool fails = false) {
  auto cell = runtime.block_on(provider_registry::init::get_registry()).value();
  provider_registry::ProviderRegistryEntry entry;
  entry.metadata = provider::ProviderMetadata::make(name, name, "test kind", default_model, {}, "", {});
  entry.constructor = provider_registry::immediate_constructor(
      [name, fails](provider_registry::ExtensionList extensions, auto&&...) -> Result<provider::ProviderPtr> {
        if (fails) return fail("no credentials for " + name);
        std::vector<std::string> names;
        for (const auto& e : extensions) names.push_back(e.name());
        std::lock_guard lock(built().mutex);
        built().extensions_of[name] = std::move(names);
        return std::make_shared<provider_testing::ScriptedProvider>(name);
      });
  std::unique_lock lock(cell->lock);
  cell->registry.insert(std::move(entry));
}

}  // namespace tovan::summon::testing
