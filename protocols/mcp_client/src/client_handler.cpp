/*
 * Answers what an MCP server asks of the client: a ping, a model completion, the working folder as
 * a root, or a question to the user. Requests enter at handle_request and notifications at
 * handle_notification, which hands progress and log messages to the subscribers. The session id
 * and the running tool calls, recorded as the client sends its requests, tell whom a server
 * request concerns when its metadata does not. The default model settings, read from the
 * environment, are here too.
 */
#include "tovan/mcp_client/client_handler.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <fmt/core.h>

#include <tovan/log/log.hpp>
#include <tovan/mcp/elicitation_schema.hpp>
#include <tovan/mcp_client/agent_meta.hpp>

#include "tovan/base/text.hpp"

namespace tovan::mcp_client {

namespace {

// Whether the text holds nothing but Unicode white space.
bool is_blank(std::string_view s) {
  // White space is matched as UTF-8 sequences of one, two or three bytes, and the first byte that
  // starts none of them ends the scan. An empty text counts as blank.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      ++i;
      continue;
    }
    auto rest = s.substr(i);
    auto starts = [&](std::string_view p) { return rest.starts_with(p); };
    if (starts("\xC2\x85") || starts("\xC2\xA0")) {
      i += 2;
      continue;
    }
    if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF") ||
        starts("\xE2\x81\x9F") || starts("\xE3\x80\x80")) {
      i += 3;
      continue;
    }
    // U+2000 to U+200A are encoded as E2 80 80 to E2 80 8A. The casts matter because char may be
    // signed, which would make these bytes negative in the range test.
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && static_cast<unsigned char>(rest[2]) >= 0x80 &&
        static_cast<unsigned char>(rest[2]) <= 0x8A) {
      i += 3;
      continue;
    }
    return false;
  }
  return true;
}

mcp::ErrorObject internal(std::string message, std::optional<Json> data = std::nullopt) {
  return mcp::ErrorObject{mcp::error_code::internal_error, std::move(message), std::move(data)};
}

// An item without an audience list is for everyone, while an empty list admits nobody, since the
// loop then finds no "user".
bool admitted_for_user(const ProviderContent& item) {
  if (!item.audience) {
    return true;
  }
  for (const auto& a : *item.audience) {
    if (a == "user") {
      return true;
    }
  }
  return false;
}

class EnvironmentModelSettings final : public ModelSettingsSource {
public:
  std::optional<std::string> active_provider_name() override { return read("TOVAN_PROVIDER"); }
  std::optional<std::string> active_model_name() override { return read("TOVAN_MODEL"); }
  std::expected<ModelSettings, std::string> model_config(const std::string& provider, const std::string& model) override {
    return ModelSettings{provider, model, Json::object()};
  }

private:
  static std::optional<std::string> read(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to nothing counts as unset, so create_message reports it as not found instead
    // of handing on an empty name.
    if (v == nullptr || *v == '\0') {
      return std::nullopt;
    }
    return std::string(v);
  }
};

}  // namespace

std::shared_ptr<ModelSettingsSource> environment_model_settings() {
  return std::make_shared<EnvironmentModelSettings>();
}

void NotificationSubscribers::offer(const mcp::Notification& notification) {
  std::lock_guard lock(mutex);
  // Senders whose receiver is gone are cleared out here, at the next notification and not when the
  // receiver goes. After any other failure the sender stays and only misses this notification,
  // unless drop_behind is set, which removes it as well.
  std::erase_if(senders, [&](const async::Sender<mcp::Notification>& tx) {
    auto sent = tx.try_send(notification);
    return !sent && (drop_behind || sent.error() == async::ChannelError::closed);
  });
}

std::string file_url(const std::filesystem::path& path) {
  const std::string text = path.generic_string();
  // A relative path is appended as it is, without escapes.
  if (!path.is_absolute()) {
    return "file://" + text;
  }
  std::string out = "file://";
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Fills in subscribers, provider slot and model settings where the caller gave none, so the other
// methods use them without a null check. The question channel, action_required, may stay null and
// is tested before use. The working folder is copied into a store with its own lock, and
// list_roots reads that copy, not parts_.
McpClientHandler::McpClientHandler(Parts parts) : parts_(std::move(parts)) {
  working_dir_->path = parts_.working_dir;
  if (!parts_.subscribers) {
    parts_.subscribers = std::make_shared<NotificationSubscribers>();
  }
  if (!parts_.provider) {
    parts_.provider = std::make_shared<ProviderSlot>();
  }
  if (!parts_.models) {
    parts_.models = environment_model_settings();
  }
}

mcp::InitializeRequestParams McpClientHandler::get_info() {
  const auto& o = parts_.options;
  Json extensions = Json::object();
  // Extensions given in client_info replace the apps_ui entry as a whole; the two are not merged.
  if (o.client_info && o.client_info->extensions) {
    extensions = *o.client_info->extensions;
  } else if (o.apps_ui) {
    extensions["io.modelcontextprotocol/ui"] = Json{{"mimeTypes", Json::array({"text/html;profile=mcp-app"})}};
  }
  std::string name = parts_.client_name;
  if (o.client_info && o.client_info->name) {
    name = *o.client_info->name;
  }
  std::string version(default_client_version);
  // The version in client_info goes before the environment variable, which goes before the
  // built-in default. A variable that is not valid UTF-8 is passed over, as the value has to
  // travel as JSON text.
  if (o.client_info && o.client_info->version) {
    version = *o.client_info->version;
  } else if (const char* env = std::getenv("TOVAN_MCP_CLIENT_VERSION"); env != nullptr && base::is_valid_utf8(env)) {
    version = env;
  }
  mcp::InitializeRequestParams p;
  p.protocol_version = o.protocol_version.value_or(std::string(mcp::protocol_version::latest));
  p.capabilities = Json::object();
  // Roots, sampling and elicitation each have their branch in handle_request. A capability
  // announced here without one would have its requests answered with method_not_found.
  p.capabilities["extensions"] = std::move(extensions);
  p.capabilities["roots"] = Json::object();
  p.capabilities["sampling"] = Json::object();
  p.capabilities["elicitation"] = Json::object();
  p.client_info = mcp::Implementation{std::move(name), std::move(version), std::nullopt};
  return p;
}

async::Task<std::expected<Json, mcp::ErrorObject>> McpClientHandler::handle_request(mcp::Request request,
                                                                                    mcp::RequestContext context) {
  if (request.method == mcp::method::ping) {
    co_return Json::object();
  }
  if (request.method == mcp::method::sampling_create_message) {
    co_return co_await create_message(request.params, context);
  }
  if (request.method == mcp::method::roots_list) {
    co_return list_roots().to_value();
  }
  if (request.method == mcp::method::elicitation_create) {
    co_return co_await create_elicitation(request.params, context);
  }
  co_return std::unexpected(mcp::ErrorObject{mcp::error_code::method_not_found, request.method, std::nullopt});
}

async::Task<void> McpClientHandler::handle_notification(mcp::Notification notification) {
  if (notification.method == mcp::method::progress || notification.method == mcp::method::message) {
    parts_.subscribers->offer(notification);
  } else if (notification.method == mcp::method::tools_list_changed) {
    // The manager is held weakly; once it is gone there is no cache left to invalidate and the
    // notification is dropped.
    if (auto manager = parts_.extension_manager.lock()) {
      co_await manager->invalidate_tools_cache();
    }
  }
  co_return;
}

// A handler serves one session for life: the first id is kept, the same id passes again, and
// another one throws. After "a", a second "a" is fine and "b" raises std::logic_error.
void McpClientHandler::set_session_id(std::string_view session_id) {
  std::lock_guard lock(session_mutex_);
  if (current_session_id_ && *current_session_id_ != session_id) {
    throw std::logic_error("McpClient received requests from different sessions");
  }
  current_session_id_ = std::string(session_id);
}

std::optional<std::string> McpClientHandler::current_session_id() const {
  std::lock_guard lock(session_mutex_);
  return current_session_id_;
}

// An id echoed in the metadata goes before the recorded one. An empty echoed string wins too, and
// create_elicitation then refuses the request.
std::optional<std::string> McpClientHandler::resolve_session_id(const Json& meta) const {
  auto recorded = current_session_id();
  if (auto echoed = find_meta_text(meta, agent_session_id_key)) {
    return echoed;
  }
  return recorded;
}

mcp::ListRootsResult McpClientHandler::list_roots() const {
  // Shared with other readers; the lock keeps the path from changing while the URL is built,
  // because update_working_dir replaces it under the exclusive lock.
  std::shared_lock lock(working_dir_->mutex);
  return mcp::ListRootsResult{{mcp::Root{file_url(working_dir_->path), std::string("working_directory")}}};
}

// Runs a completion for the server with the agent's provider. Provider, parameters and model
// settings are checked in that order before the model is asked, and each failure has its own
// error. The reply is then reduced to one text or one image.
async::Task<std::expected<Json, mcp::ErrorObject>> McpClientHandler::create_message(
    const std::optional<Json>& raw, const mcp::RequestContext& context) {
  // This shared handle keeps the provider alive across the await below, even if the slot is given
  // another one meanwhile.
  auto provider = parts_.provider->get();
  if (!provider) {
    co_return std::unexpected(internal("Could not use provider"));
  }
  auto params = mcp::read_record<mcp::CreateMessageParams>(raw);
  if (!params) {
    co_return std::unexpected(mcp::ErrorObject{mcp::error_code::invalid_params, params.error().text(), std::nullopt});
  }
  auto session_id = resolve_session_id(context.meta);
  // One time for the whole request: its messages arrive together and carry no time of their own
  // into the conversion.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::vector<ProviderMessage> messages;
  for (const auto& m : params->messages) {
    ProviderMessage pm{m.role, now, {}};
    // Only one leading text counts; other kinds leave the message empty.
    if (!m.content.empty()) {
      const auto& first = m.content.front();
      if (first.value("type", "") == "text" && first.contains("text") && first["text"].is_string()) {
        pm.content.push_back(ProviderContent{ProviderContent::Kind::text, first["text"].get<std::string>(), {}, {}, {}});
      }
    }
    messages.push_back(std::move(pm));
  }
  std::string system_prompt = params->system_prompt.value_or(std::string(default_sampling_system_prompt));

  auto provider_name = parts_.models->active_provider_name();
  if (!provider_name) {
    co_return std::unexpected(internal("Could not resolve model config",
                                       Json("Configuration value not found: TOVAN_PROVIDER")));
  }
  auto model_name = parts_.models->active_model_name();
  if (!model_name) {
    co_return std::unexpected(
        internal("Could not resolve model config", Json("Configuration value not found: TOVAN_MODEL")));
  }
  auto settings = parts_.models->model_config(*provider_name, *model_name);
  if (!settings) {
    co_return std::unexpected(internal("Could not resolve model config", Json(settings.error())));
  }
  auto answer = co_await provider->complete(std::move(*settings), std::move(system_prompt), std::move(messages),
                                            std::move(session_id));
  if (!answer) {
    co_return std::unexpected(internal("Unexpected error while completing the prompt", Json(answer.error())));
  }
  // Texts are joined without a separator, blank ones are skipped, and the first image is
  // remembered as a fallback. Text "a", an image and text "b" give the text "ab" and no image; a
  // text of spaces and an image give the image.
  std::string text;
  // Points into `answer`, which therefore has to stay whole until the result is built.
  const ProviderContent* image = nullptr;
  for (const auto& item : answer->message.content) {
    if (item.kind == ProviderContent::Kind::other || !admitted_for_user(item)) {
      continue;
    }
    if (item.kind == ProviderContent::Kind::text) {
      if (!is_blank(item.text)) {
        text += item.text;
      }
    } else if (image == nullptr) {
      image = &item;
    }
  }
  mcp::CreateMessageResult result;
  result.role = "assistant";
  if (!text.empty()) {
    result.content = Json{{"type", "text"}, {"text", text}};
  } else if (image != nullptr) {
    result.content = Json{{"type", "image"}, {"data", image->data}, {"mimeType", image->mime_type}};
  } else {
    co_return std::unexpected(internal("Provider returned no usable text or image content for sampling"));
  }
  result.model = answer->model;
  // ProviderAnswer carries no stop reason, so the same one is reported each time.
  result.stop_reason = "endTurn";
  co_return result.to_value();
}

// Puts a server's question to the user. It must know the session and the tool call the question
// belongs to, because request_and_wait is addressed by both.
async::Task<std::expected<Json, mcp::ErrorObject>> McpClientHandler::create_elicitation(
    const std::optional<Json>& raw, const mcp::RequestContext& context) {
  const Json params = raw ? *raw : Json::object();
  // A handler set in the options answers alone, from the raw parameters: no session or tool call
  // is resolved and the schema is not rebuilt.
  if (parts_.options.elicitation_handler) {
    co_return parts_.options.elicitation_handler->elicit(params);
  }
  auto session_id = resolve_session_id(context.meta);
  if (!session_id || session_id->empty()) {
    co_return std::unexpected(internal("Could not resolve session id for elicitation request"));
  }
  auto request = mcp::read_record<mcp::ElicitRequestParams>(params);
  if (!request) {
    co_return std::unexpected(mcp::ErrorObject{mcp::error_code::invalid_params, request.error().text(), std::nullopt});
  }
  // An echoed tool call id is taken as it is, without a look at the running calls. Failing that,
  // the session must have exactly one call running: with "a" alone the question goes to "a", with
  // "a" and "b" it could belong to either and is refused, and with none there is nothing to tie it
  // to.
  std::optional<std::string> tool_call = find_meta_text(context.meta, agent_tool_call_request_id_key);
  if (!tool_call) {
    auto running = active_tool_calls_->calls(*session_id);
    if (running.size() > 1) {
      co_return std::unexpected(internal("Cannot correlate elicitation request: multiple tool calls are active and "
                                         "the server did not echo the tool call request id"));
    }
    if (running.empty()) {
      co_return std::unexpected(internal("Could not resolve tool call request id for elicitation request"));
    }
    tool_call = running.front();
  }
  if (!parts_.action_required) {
    co_return std::unexpected(internal("Elicitation request timed out or failed: no one to ask"));
  }
  // A url-mode request shows the front end the page to open in place of a form.
  Json schema = Json{{"url", request->url.value_or("")}};
  if (request->mode != "url") {
    // The front end gets the rebuilt schema, not the server's own; one that cannot be rebuilt is
    // the server's mistake and comes back as invalid_params.
    auto form = mcp::rebuild_elicitation_schema(request->requested_schema);
    if (!form) co_return std::unexpected(mcp::ErrorObject{mcp::error_code::invalid_params, form.error(), std::nullopt});
    schema = std::move(*form);
  }
  // The coroutine is suspended until the user answers or the wait fails; a failure of either sort
  // reaches the server as an internal error with the reason in its message.
  auto answer = co_await parts_.action_required->request_and_wait(*session_id, *tool_call, request->message,
                                                                  std::move(schema), elicitation_timeout);
  if (!answer) {
    co_return std::unexpected(internal("Elicitation request timed out or failed: " + answer.error()));
  }
  mcp::ElicitResult result{answer->action, answer->content};
  co_return result.to_value();
}

}  // namespace tovan::mcp_client
