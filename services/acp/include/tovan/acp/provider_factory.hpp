#pragma once
// The one way the ACP server builds providers, over standard input and output and over
// HTTP alike: a stateless callable the server factory makes once and every server agent
// shares. Session agents get their providers through it (as their provider source), and
// so do the provider switches of the program's own methods.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tovan/agent/registry_provider_source.hpp>
#include <tovan/provider_registry/provider_registry.hpp>

namespace tovan::acp::server {

// Name, extensions, the folder the provider works in (none: the plain creation), and
// whether the registry entry's default construction is wanted (then the folder is not
// used). Callable any number of times, also concurrently.
using ProviderFactory = std::function<async::Task<tovan::Result<provider::ProviderPtr>>(
    std::string, provider_registry::ExtensionList, std::optional<provider_registry::WorkingFolderContext>, bool)>;
using SharedProviderFactory = std::shared_ptr<const ProviderFactory>;

// The default construction of the named entry when `use_defaults`, else the plain or the
// working-folder creation. Registry failures come back unchanged.
async::Task<tovan::Result<provider::ProviderPtr>> create_with_options(
    std::string name, provider_registry::ExtensionList extensions, std::optional<provider_registry::WorkingFolderContext> folder,
    bool use_defaults);

// The constructor over the process-wide provider registry.
SharedProviderFactory registry_provider_factory();

// A session's provider, built through `factory` in the session's folder; the configured
// defaults and model settings as the registry source has them.
class FactoryProviderSource : public agent::RegistryProviderSource {
public:
  explicit FactoryProviderSource(SharedProviderFactory factory);
  async::Task<tovan::Result<provider::ProviderPtr>> create(std::string provider,
                                                           std::vector<extension::ExtensionConfig> extensions,
                                                           std::filesystem::path working_dir) override;

private:
  SharedProviderFactory factory_;
};

}  // namespace tovan::acp::server
