#pragma once
// The provider dialog: pick a provider, store its keys, pick a model from the provider's
// own list, optionally a thinking effort, check the pair with one real request and only
// then make it the active provider and model.

#include <expected>

#include <tovan/configure/configure_entry.hpp>

#include "tovan/async/task.hpp"

namespace tovan::configure {

// True when the tested pair was saved; false when the dialog stopped without saving it
// (a key not stored, no model list, a failed test).
[[nodiscard]] async::Task<std::expected<bool, DialogFailure>> configure_provider_dialog(
    const config::Config& config, DialogPrompts& prompts);

}  // namespace tovan::configure
