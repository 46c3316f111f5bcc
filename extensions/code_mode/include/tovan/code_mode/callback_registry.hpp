#pragma once
// The functions a script may call during one run, by callback id ("ns__name").

#include <tovan/json/document.hpp>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace tovan::code_mode {

using CallbackResult = std::expected<Json, std::string>;
// Called once with the outcome, from any thread. The script receives a value as the
// call's result and an error text as a rejected Error whose message is the text.
using CallbackDone = std::function<void(CallbackResult)>;
// Invoked on the script's thread with the script's argument (a JSON object, or absent
// when the script passed anything else). It must not block: it hands the work to the
// agent's runtime and calls `done` when the tool answered. May be invoked many times,
// also while earlier invocations are still in flight.
using ToolCallback = std::function<void(std::optional<Json> arguments, CallbackDone done)>;

class CallbackRegistry {
public:
  // Fails with "Registry action with id <id> is already registered, you cannot
  // register two registry actions with the same id".
  std::expected<void, std::string> register_callback(const std::string& id, ToolCallback callback);
  // A copy of the callback under `id`, if any.
  [[nodiscard]] std::optional<ToolCallback> find(const std::string& id) const;
  [[nodiscard]] std::size_t size() const;

private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, ToolCallback> callbacks_;
};

}  // namespace tovan::code_mode
