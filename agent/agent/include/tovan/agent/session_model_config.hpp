#pragma once
// The model settings of a session: the ones stored on it, else the configured provider's
// and model's. Agents and the extensions that ask the model themselves share it.

#include <string>

#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>
#include <tovan/provider/model_config.hpp>

namespace tovan::session {
class SessionManager;
}

namespace tovan::agent {

// "Could not resolve model config: missing provider" / "…: missing model" / "…: <error>".
async::Task<Result<provider::ModelConfig>> session_model_config(const session::SessionManager* sessions,
                                                               std::string session_id);

}  // namespace tovan::agent
