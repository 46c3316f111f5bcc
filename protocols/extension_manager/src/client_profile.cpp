/*
 * Derives the client name and the app-interface support to announce, from an optional profile and
 * the cli flag.
 */
#include "tovan/extension_manager/client_profile.hpp"

namespace tovan::extension_manager {

std::string client_name_for(const std::optional<ClientProfile>& profile, bool cli) {
  if (profile && profile->client_name) {
    return *profile->client_name;
  }
  return cli ? "tovan-cli" : "tovan-desktop";
}

bool app_interfaces_for(const std::optional<ClientProfile>& profile, bool cli) {
  // A profile decides alone: one without extensions means no support, even on the desktop.
  if (profile) {
    return profile->extensions && profile->extensions->contains(std::string(kAppUiExtension));
  }
  return !cli;
}

}  // namespace tovan::extension_manager
