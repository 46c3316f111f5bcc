/*
 * Drives an external agent by sending commands to a client loop, most of them with a one-shot
 * channel on which the reply is awaited. connect starts the client, waits for its initialization
 * and opens a session, and only then attaches the loop and the session response to the provider;
 * the commands sent later rely on both. The session response, guarded by a mutex, tells which
 * models and modes the agent offers. Cells shared with the client hold the current mode, the
 * effort state and the context size.
 */
#include "acp_provider_impl.hpp"

#include <fmt/format.h>

#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"

namespace tovan::acp_agent {
namespace {

using provider::ProviderError;
using provider::ProviderResult;
using async::Task;

// Used when a command could not be handed over at all; the next one is for a command that was sent
// but whose reply channel closed without an answer.
AgentError unavailable() { return AgentError{"ACP client is unavailable", std::nullopt}; }
AgentError cancelled() { return AgentError{"ACP request cancelled", std::nullopt}; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Tells update_mode whether the agent takes its mode as a config option or through the separate
// mode command. The lookup with a null default comes first, because `at` would throw on an option
// without a category.
bool has_mode_option(const Json& response) {
  auto options = response.find("configOptions");
  if (options == response.end() || !options->is_array()) return false;
  for (const auto& o : *options) {
    if (o.is_object() && o.value("category", Json()).is_string() && o.at("category") == "mode") return true;
  }
  return false;
}

}  // namespace

AcpProvider::AcpProvider(std::string name, const AcpProviderConfig& config, TovanMode mode)
    : name_(std::move(name)), mode_mapping_(config.mode_mapping), model_option_id_(config.model_option_id) {
  cells_->mode = mode;
  // The listener captures a copy of `watch_` and not `this`, so it does not reach into the
  // provider.
  cells_->effort_listeners.push_back([watch = watch_] { watch->notify(); });
  if (model_option_id_) {
    // The initial options are applied to every session, so the model among them counts as applied
    // from the start, and apply_model need not send it again.
    for (const auto& [option, value] : config.initial_options) {
      if (option == *model_option_id_) {
        applied_model_ = value;
        break;
      }
    }
  }
}

AcpProvider::~AcpProvider() { loop_.release(); }

void AcpProvider::attach(ClientLoop loop, Json session_response) {
  loop_ = std::move(loop);
  std::lock_guard lock(session_mutex_);
  // The id is read before the response is moved away; a response without one leaves it empty.
  session_id_ = session_response.value("sessionId", std::string());
  session_response_ = std::move(session_response);
}

std::string AcpProvider::session_id() const {
  std::lock_guard lock(session_mutex_);
  return session_id_;
}

// Waits for the agent's answer to one option change in the current session. A refusal by the agent
// comes back unchanged, apart from the two failures of the channel itself.
Task<AgentResult<>> AcpProvider::set_config_option(std::string config_id, std::string value) {
  auto made = async::make_oneshot<AgentResult<>>();
  auto tx = std::move(made.first);
  auto rx = std::move(made.second);
  AcpCommand command(SetConfigOptionCommand{std::move(config_id), std::move(value), session_id(), std::move(tx)});
  auto sent = co_await loop_.commands().send(std::move(command));
  if (!sent) co_return std::unexpected(unavailable());
  auto reply = co_await rx.receive();
  if (!reply) co_return std::unexpected(cancelled());
  co_return std::move(*reply);
}

// A prompt has no one-shot reply: the caller reads its updates from the returned channel, which
// holds at most kUpdateCapacity items. Success here means only that the command was handed over.
Task<AgentResult<UpdateReceiver>> AcpProvider::send_prompt(const CommandSender& commands, Json prompt,
                                                           std::string session_id) {
  auto made = async::make_channel<PromptUpdate>(kUpdateCapacity);
  auto tx = std::move(made.first);
  auto rx = std::move(made.second);
  AcpCommand command(PromptCommand{std::move(prompt), std::move(session_id), std::move(tx)});
  auto sent = co_await commands.send(std::move(command));
  if (!sent) co_return std::unexpected(unavailable());
  co_return std::move(rx);
}

// The name "current" stands for the agent's own choice, so nothing is sent for it, nor when the
// agent has no model option or already uses the model.
Task<AgentResult<>> AcpProvider::apply_model(std::string model) {
  if (!model_option_id_ || model == "current") co_return AgentResult<>{};
  {
    // The lock ends before the request is awaited: a coroutine may resume on another thread, and a
    // std::mutex must be unlocked by the thread that locked it.
    std::lock_guard lock(applied_mutex_);
    if (applied_model_ == model) co_return AgentResult<>{};
  }
  auto set = co_await set_config_option(*model_option_id_, model);
  if (!set) co_return set;
  std::lock_guard lock(applied_mutex_);
  // Recorded only after success, so a refused model is sent again the next time.
  applied_model_ = std::move(model);
  co_return AgentResult<>{};
}

Task<AgentResult<>> AcpProvider::apply_effort_value(std::string config_id, std::string value) {
  // Compares with the effort state in the shared cells, which this method does not update itself.
  if (auto state = cells_->read_effort(); state && state->current == value) co_return AgentResult<>{};
  co_return co_await set_config_option(std::move(config_id), std::move(value));
}

// Returns the agent's own spelling: with the ids "Low" and "Max", the word "LOW" gives "Low" and
// "xhigh" gives "Max". An alias is looked up directly and never through its own alias, so "max"
// and "xhigh" cannot send each other round in a circle.
std::optional<std::string> match_effort_value(const std::vector<std::pair<std::string, std::string>>& values,
                                              std::string_view word) {
  auto find = [&values](std::string_view w) -> std::optional<std::string> {
    const std::string wanted = lower_ascii(w);
    for (const auto& [id, name] : values) {
      if (lower_ascii(id) == wanted) return id;
    }
    return std::nullopt;
  };
  if (auto hit = find(word)) return hit;
  const std::string lower = lower_ascii(word);
  if (lower == "xhigh") return find("max");
  if (lower == "max") return find("xhigh");
  if (lower == "off") return find("default");
  return std::nullopt;
}

std::optional<std::string> effort_value_for_model(const EffortOptionState& state, const provider::ModelConfig& config) {
  if (config.request_params && config.request_params->is_object()) {
    auto it = config.request_params->find("thinking_effort");
    if (it != config.request_params->end() && !it->is_null()) {
      // A value that is not text is matched by its JSON form, so the number 3 looks for the id
      // "3". Without a match the search goes on to the configured effort.
      const std::string word = it->is_string() ? it->get<std::string>() : it->dump();
      if (auto hit = match_effort_value(state.values, word)) return hit;
    }
  }
  auto configured = config::model::configured_thinking_effort(config::Config::global());
  if (!configured) return std::nullopt;
  return match_effort_value(state.values, provider::to_string(*configured));
}

Task<ProviderResult<>> AcpProvider::set_model(provider::ModelConfig config) {
  auto applied = co_await apply_model(config.model_name);
  if (!applied) co_return std::unexpected(ProviderError::request_failed("Failed to set ACP model option: " + applied.error().text));
  co_return ProviderResult<>{};
}

Task<ProviderResult<std::vector<std::string>>> AcpProvider::fetch_supported_models() {
  Json response;
  {
    // Copies the response under the lock, so that the options can be walked without holding it.
    std::lock_guard lock(session_mutex_);
    response = session_response_;
  }
  auto options = response.find("configOptions");
  if (options != response.end() && options->is_array()) {
    for (const auto& option : *options) {
      // A missing key reads as null, which differs from both words, so incomplete options are
      // skipped. The first select option for models decides the list.
      if (!option.is_object() || option.value("category", Json()) != "model" || option.value("type", Json()) != "select") {
        continue;
      }
      std::vector<std::string> ids;
      for (auto& [id, name] : select_option_values(option)) ids.push_back(std::move(id));
      co_return ids;
    }
  }
  co_return std::unexpected(ProviderError::request_failed(name_ + ": agent returned no model config_options"));
}

Task<ProviderResult<bool>> AcpProvider::set_thinking_effort(std::string effort) {
  auto state = cells_->read_effort();
  auto not_offered = [&] { return ProviderError::invalid_value("Agent offers no thinking effort '" + effort + "'"); };
  if (!state) {
    // An agent without an effort option has nothing to turn off, so "off" succeeds; any other word
    // is refused.
    if (lower_ascii(effort) == "off") co_return true;
    co_return std::unexpected(not_offered());
  }
  auto value = match_effort_value(state->values, effort);
  if (!value) co_return std::unexpected(not_offered());
  auto applied = co_await apply_effort_value(state->config_id, *value);
  if (applied) co_return true;
  // Only the agent's invalid-parameters code is reported as a bad value from the caller; every
  // other failure counts as a failed request.
  if (applied.error().agent && applied.error().agent->code == acp_protocol::error_code::invalid_params) {
    co_return std::unexpected(
        ProviderError::invalid_value("Agent rejected thinking effort '" + effort + "': " + applied.error().text));
  }
  co_return std::unexpected(ProviderError::request_failed("Failed to set ACP effort option: " + applied.error().text));
}

// Without an effort option the result is an empty object, not nullopt.
std::optional<Json> AcpProvider::current_session_state() const {
  // The shape the session options read: the agent's effort selector, when it offers one.
  Json state = Json::object();
  if (auto effort = cells_->read_effort()) {
    Json options = Json::array();
    for (const auto& [value, name] : effort->values) options.push_back(Json{{"value", value}, {"name", name}});
    Json option{{"id", effort->config_id}, {"options", std::move(options)}};
    if (effort->current) option["currentValue"] = *effort->current;
    state["thinkingEffort"] = std::move(option);
  }
  return state;
}

// A mode without a mapping is only stored in the cells, and the agent is not told of it.
Task<ProviderResult<>> AcpProvider::update_mode(TovanMode mode) {
  auto mapped = mode_mapping_.find(mode);
  if (mapped != mode_mapping_.end()) {
    Json response;
    {
      std::lock_guard lock(session_mutex_);
      response = session_response_;
    }
    const auto& candidates = mapped->second;
    std::optional<std::string> chosen;
    auto modes = response.find("modes");
    if (modes != response.end() && modes->is_object() && modes->contains("availableModes")) {
      // The order of the candidates wins over that of the agent: with the candidates "plan" and
      // "ask" and an agent listing "ask" before "plan", the choice is "plan".
      for (const auto& c : candidates) {
        for (const auto& m : modes->at("availableModes")) {
          if (m.is_object() && m.value("id", Json()) == c) {
            chosen = c;
            break;
          }
        }
        if (chosen) break;
      }
    } else if (!candidates.empty()) {
      // The agent listed no modes, so the preferred candidate is sent unchecked and the agent's
      // answer decides.
      chosen = candidates.front();
    }
    if (!chosen) {
      co_return std::unexpected(ProviderError::request_failed(
          fmt::format("None of the mode ids [{}] are offered by the agent", fmt::join(candidates, ", "))));
    }
    AgentResult<> set;
    if (has_mode_option(response)) {
      set = co_await set_config_option("mode", *chosen);
    } else {
      auto made = async::make_oneshot<AgentResult<>>();
      auto tx = std::move(made.first);
      auto rx = std::move(made.second);
      AcpCommand command(SetModeCommand{*chosen, session_id(), std::move(tx)});
      auto sent = co_await loop_.commands().send(std::move(command));
      if (!sent) {
        set = std::unexpected(unavailable());
      } else if (auto reply = co_await rx.receive()) {
        set = std::move(*reply);
      } else {
        set = std::unexpected(cancelled());
      }
    }
    if (!set) co_return std::unexpected(ProviderError::request_failed("Failed to set mode: " + set.error().text));
  }
  // Reached only when the agent accepted the change or no mapping exists; a failure returns
  // earlier and leaves the stored mode as it was.
  cells_->store_mode(mode);
  co_return ProviderResult<>{};
}

Task<std::uint64_t> AcpProvider::fetch_context_limit(std::string model, std::optional<std::uint64_t> known) {
  if (known) co_return *known;
  // A size of 0 means that none is stored, so the limit is then resolved from the provider name
  // and the model.
  if (auto size = cells_->context_size.load(); size != 0) co_return size;
  co_return provider::resolve_context_limit(name_, model, std::nullopt);
}

// Loads the wanted session before giving up the old one, so a failed load leaves the provider on
// its previous session. Asking for the session already in use does nothing.
Task<ProviderResult<>> AcpProvider::resume_session(std::string provider_session_id) {
  const std::string previous = session_id();
  if (previous == provider_session_id) co_return ProviderResult<>{};
  auto made = async::make_oneshot<AgentResult<Json>>();
  auto tx = std::move(made.first);
  auto rx = std::move(made.second);
  AcpCommand command(LoadSessionCommand{provider_session_id, std::move(tx)});
  auto sent = co_await loop_.commands().send(std::move(command));
  if (!sent) co_return std::unexpected(ProviderError::request_failed("ACP client is unavailable"));
  auto reply = co_await rx.receive();
  if (!reply) co_return std::unexpected(ProviderError::request_failed("ACP session load cancelled"));
  if (!*reply) co_return std::unexpected(ProviderError::request_failed(reply->error().text));
  {
    std::lock_guard lock(session_mutex_);
    // A reply without an id keeps the requested one. This read has to precede the move of the
    // reply below.
    session_id_ = (*reply)->value("sessionId", provider_session_id);
    session_response_ = std::move(**reply);
  }
  // A loaded session counts as one that has already had its first prompt.
  first_prompt_sent_->store(true);
  // The switch is complete by now, so a failure to hand over the close command is ignored.
  AcpCommand close(CloseSessionCommand{previous});
  (void)co_await loop_.commands().send(std::move(close));
  co_return ProviderResult<>{};
}

// Returns false when nobody waits under this id. The entry is removed with the first answer, so a
// second answer to the same request also gets false.
Task<bool> AcpProvider::answer_permission_request(std::string request_id,
                                                  conversation::PermissionConfirmation confirmation) {
  std::optional<async::OneshotSender<conversation::PermissionConfirmation>> waiting;
  {
    std::lock_guard lock(pending_->mutex);
    auto it = pending_->waiting.find(request_id);
    if (it == pending_->waiting.end()) co_return false;
    // The sender is taken out under the lock and used after its release, so whatever sending wakes
    // up cannot run into a held mutex.
    waiting = std::move(it->second);
    pending_->waiting.erase(it);
  }
  (void)std::move(*waiting).send(confirmation);
  co_return true;
}

Task<provider::ProviderResult<provider::MessageStreamPtr>> AcpProvider::stream(
    const provider::ModelConfig& config, std::string, std::vector<conversation::Message> messages,
    std::vector<provider::ToolDefinition>) {
  // The unnamed text and the tool list are not passed on; only the model settings and the messages
  // reach the turn.
  co_return co_await prompt_turn(*this, config, std::move(messages));
}

Task<Result<provider::ProviderPtr>> connect(std::string name, AcpProviderConfig config, TovanMode mode) {
  // The provider comes first because the client shares its cells, and it copies what it needs from
  // the configuration before that is moved into the client.
  auto provider = std::make_shared<AcpProvider>(name, config, mode);
  TOVAN_CO_TRY(auto started, start_client(std::move(config), provider->cells()));
  auto parts = std::move(started);
  auto loop = std::move(parts.first);
  auto init = std::move(parts.second);
  // The session may be requested only after initialization has succeeded. Until the attach at the
  // end, the loop belongs to this function, so each early return destroys it.
  auto initialized = co_await init.receive();
  if (!initialized) co_return fail("ACP client initialization cancelled");
  if (!*initialized) co_return fail(initialized->error().text);
  auto made = async::make_oneshot<AgentResult<Json>>();
  auto tx = std::move(made.first);
  auto rx = std::move(made.second);
  AcpCommand command(NewSessionCommand{std::move(tx)});
  auto sent = co_await loop.commands().send(std::move(command));
  if (!sent) co_return fail("ACP client is unavailable");
  auto created = co_await rx.receive();
  if (!created) co_return fail("ACP session creation cancelled");
  if (!*created) co_return fail(created->error().text);
  // The provider receives the loop and the session together, so callers never get one without a
  // session.
  provider->attach(std::move(loop), std::move(**created));
  co_return provider;
}

}  // namespace tovan::acp_agent
