// Switching an agent's approval mode during its session.

#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/provider_mode.hpp>
#include <tovan/session/error.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::agent {

async::Task<Result<void>> Agent::update_tovan_mode(provider::TovanMode mode, std::string session_id, ModeWrite write) {
  provider::ProviderPtr current;
  {
    // The lock covers just the pointer copy, so it is not held while the provider answers, and the
    // copy keeps that provider alive through the wait.
    std::lock_guard lock(mutex_);
    current = provider_;
  }
  if (current) {
    auto telling = tell_provider_mode(*current, mode, session_id);
    auto taken = co_await std::move(telling);
    // A refusal ends the call before mode_ or the session record is touched, so both keep the
    // earlier mode.
    if (!taken) co_return fail(fmt::format("Provider rejected mode update: {}", taken.error().display()));
  }
  mode_.store(mode);
  if (!options_.sessions) co_return Result<void>{};
  // Only a successful read that already shows this mode skips the write; a failed read falls
  // through to the update.
  if (write == ModeWrite::WhenChanged) {
    auto stored = co_await options_.sessions->get_session_record(session_id);
    if (stored && stored->tovan_mode == mode) co_return Result<void>{};
  }
  auto update = options_.sessions->update_session(std::move(session_id)).tovan_mode(mode);
  auto stored = co_await std::move(update).apply();
  if (!stored) co_return std::unexpected(session::to_error(stored.error()).context("Failed to persist tovan_mode to session"));
  co_return Result<void>{};
}

}  // namespace tovan::agent
