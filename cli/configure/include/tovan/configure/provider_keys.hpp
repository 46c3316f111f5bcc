#pragma once
// One configuration key of a provider in the provider dialog: taken from the environment
// when the person saves it, kept when already stored, signed in for when it comes from a
// sign-in, else asked for. Secret values go to the secrets file, plain ones to the
// writable configuration file, never both.

#include <string>
#include <string_view>

#include <tovan/base/error.hpp>
#include <tovan/provider/provider_metadata.hpp>

#include "tovan/async/task.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::configure {

class DialogPrompts;
class SetupUndo;

// Where a secret is kept, as the dialogs show it: the secrets file, readable only by its owner.
[[nodiscard]] std::string secrets_place(const config::Config& config);

// True: go on with the next key; false: a secret was not stored, the dialog stops. What it
// stores is recorded in `writes`.
[[nodiscard]] async::Task<Result<bool>> configure_provider_key(SetupUndo& writes, DialogPrompts& prompts,
                                                               std::string provider_name, std::string display_name,
                                                               provider::ConfigKey key);

// The provider's own sign-in for the key.
[[nodiscard]] async::Task<Result<void>> run_oauth_setup(DialogPrompts& prompts, std::string provider_name,
                                                                   std::string key_name);

// True when stored; false when the failure was shown as a closing line.
[[nodiscard]] Result<bool> store_secret(const config::Config& config, DialogPrompts& prompts, std::string_view key,
                                        std::string value);
// The same, recorded in `writes`.
[[nodiscard]] Result<bool> store_secret(SetupUndo& writes, DialogPrompts& prompts, std::string_view key,
                                        std::string value);

}  // namespace tovan::configure
