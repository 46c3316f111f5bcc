/*
 * Builds providers by name through the provider registry. The shared factory is a callable that
 * forwards to one coroutine, and that coroutine picks one of three registry routes. The provider
 * source keeps such a factory and calls it with a working folder made from the given directory.
 */
#include "tovan/acp/provider_factory.hpp"

#include <tovan/provider_registry/init.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

async::Task<tovan::Result<provider::ProviderPtr>> create_with_options(
    std::string name, provider_registry::ExtensionList extensions, std::optional<provider_registry::WorkingFolderContext> folder,
    bool use_defaults) {
  // The flag wins: the default construction picks its own folder.
  if (use_defaults) {
    // A failed lookup returns here, before the extensions are handed over. A folder passed along
    // with the flag is ignored.
    TOVAN_CO_TRY(auto entry, co_await provider_registry::init::get_from_registry(std::move(name)));
    co_return co_await entry.create_default(std::move(extensions));
  }
  if (!folder) co_return co_await provider_registry::init::create(std::move(name), std::move(extensions));
  co_return co_await provider_registry::init::create_with_working_folder(std::move(name), std::move(extensions),
                                                                 std::move(*folder));
}

SharedProviderFactory registry_provider_factory() {
  // The lambda is no coroutine itself: it returns the task, whose frame owns the moved arguments.
  return std::make_shared<const ProviderFactory>(
      [](std::string name, provider_registry::ExtensionList extensions, std::optional<provider_registry::WorkingFolderContext> folder,
         bool use_defaults) {
        return create_with_options(std::move(name), std::move(extensions), std::move(folder), use_defaults);
      });
}

FactoryProviderSource::FactoryProviderSource(SharedProviderFactory factory) : factory_(std::move(factory)) {}

async::Task<tovan::Result<provider::ProviderPtr>> FactoryProviderSource::create(std::string provider,
                                                                                std::vector<extension::ExtensionConfig> extensions,
                                                                                std::filesystem::path working_dir) {
  // Named, not temporaries of the awaited call: g++ 12 destroys those twice.
  std::optional<provider_registry::WorkingFolderContext> folder(provider_registry::WorkingFolderContext{working_dir.string(), false});
  // The factory must not be null. A set folder and a false last argument make the registry factory
  // take the working folder route.
  auto created = (*factory_)(std::move(provider), std::move(extensions), std::move(folder), false);
  co_return co_await std::move(created);
}

}  // namespace tovan::acp::server
