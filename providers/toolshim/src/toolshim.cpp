/*
 * Turns a model's prose into tool calls by asking a second model, the interpreter, to restate it
 * as JSON. The context supplies environment, configuration and model settings, either from its
 * hooks or from the process. The Ollama interpreter posts one HTTP request and the local one
 * collects a provider's stream, but both start from the same prompt layout and end in the same
 * answer parser. The calls found are then added to the message as tool requests. Failures travel
 * as error values, while an answer without usable calls is a success with an empty list.
 */
#include "tovan/toolshim/toolshim.hpp"

#include <boost/url.hpp>
#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/model_settings.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/toolshim/log_target.hpp"
#include "tovan/wire_formats/openai.hpp"
#include "tovan/provider/log_sink.hpp"
#include "tovan/provider/uuid.hpp"

namespace tovan::toolshim {

using conversation::Message;
using provider::LogLevel;

namespace {
// Limits the Ollama request only; the local provider's stream is not given this value.
constexpr auto kTimeout = std::chrono::seconds(600);

// The end-to-end test compares this layout exactly, so the line breaks are part of the contract.
std::string user_text(std::string_view instructions, std::string_view text) {
  return std::string(instructions) + "\nRequest: " + std::string(text) + "\n\n";
}
}  // namespace

// The environment is borrowed, not owned: whoever sets the pointer must keep the object alive
// while the context is in use.
const os::Environment& ShimContext::env() const {
  return environment != nullptr ? *environment : os::process_environment();
}

std::optional<std::string> ShimContext::config(std::string_view key) const {
  // A hook that is set has the last word: when it returns nothing, the global store is not asked.
  if (config_text) return config_text(key);
  auto value = config::Config::global().get_param<std::string>(key);
  if (!value) return std::nullopt;  // any failure counts as not set
  return std::move(*value);
}

// Without a hook, the settings are built in two steps: a basic configuration for the provider and
// model, then the store's overrides on top. A failure in either step is reduced to its message
// text.
std::expected<provider::ModelConfig, std::string> ShimContext::interpreter_settings(std::string_view provider_name,
                                                                                   std::string model) const {
  if (model_config) return model_config(provider_name, std::move(model));
  const auto& store = config::Config::global();
  auto basic = config::model::new_model_config(store, provider_name, std::move(model));
  if (!basic) return std::unexpected(basic.error().message());
  auto full = config::model::apply_config_overrides(store, std::move(*basic), provider_name, true);
  if (!full) return std::unexpected(full.error().message());
  return std::move(*full);
}

// Ollama receives this as the "format" of its request. The local interpreter is not sent it, so
// the answer parser checks the shape again for both.
Json shim_format_schema() {
  return Json::parse(R"({"type":"object","properties":{"tool_calls":{"type":"array","items":{"type":"object",)"
                     R"("properties":{"name":{"type":"string","description":"The name of the tool to call"},)"
                     R"("arguments":{"type":"object","description":"The arguments to pass to the tool"}},)"
                     R"("required":["name","arguments"]}}},"required":["tool_calls"]})");
}

std::expected<ShimBackend, ProviderError> select_backend(const ShimContext& ctx) {
  auto raw = ctx.env().get("TOVAN_TOOLSHIM_BACKEND");
  // An unset variable or one that is not valid UTF-8 selects Ollama. A variable set to blank text
  // passes this test and ends in the error below, because it equals none of the accepted names.
  if (!raw || !base::is_valid_utf8(*raw)) return ShimBackend::Ollama;
  const std::string value = base::ascii_lower(base::trim_whitespace(*raw));
  if (value == "ollama") return ShimBackend::Ollama;
  if (value == "local" || value == "llama.cpp" || value == "llama_cpp") return ShimBackend::Local;
  return std::unexpected(ProviderError::request_failed(fmt::format(
      "Invalid {} value '{}'. Expected one of: ollama, local, llama.cpp", "TOVAN_TOOLSHIM_BACKEND", value)));
}

// The environment wins over the configuration, and a value that is blank after trimming counts as
// unset. With "   " in the environment and " qwen " in the configuration, the result is "qwen".
std::expected<std::string, ProviderError> local_model_name(const ShimContext& ctx) {
  std::optional<std::string> first;
  if (auto v = ctx.env().get("TOVAN_TOOLSHIM_MODEL"); v && base::is_valid_utf8(*v)) {
    if (auto t = base::trim_whitespace(*v); !t.empty()) first = std::string(t);
  }
  std::optional<std::string> second;
  if (auto v = ctx.config("LOCAL_LLM_MODEL")) {
    if (auto t = base::trim_whitespace(*v); !t.empty()) second = std::string(t);
  }
  if (first) return *first;
  if (second) return *second;
  return std::unexpected(ProviderError::request_failed(
      fmt::format("Local toolshim backend requires {} or {} to be set", "TOVAN_TOOLSHIM_MODEL", "LOCAL_LLM_MODEL")));
}

std::expected<OllamaShimInterpreter, ProviderError> OllamaShimInterpreter::from_config(const ShimContext& ctx) {
  http::ClientOptions options;
  options.environment = ctx.environment;
  auto client = http::HttpClient::create(options);
  if (!client) return std::unexpected(ProviderError::execution_error("Failed to create HTTP client"));
  std::string host = ctx.config("OLLAMA_HOST").value_or("localhost");
  // The scheme must be in place before parsing: in "gpu-box:80" the part before the colon would
  // otherwise be read as a scheme.
  if (!host.starts_with("http://") && !host.starts_with("https://")) host = "http://" + host;
  auto parsed = boost::urls::parse_uri(host);
  if (!parsed) return std::unexpected(ProviderError::request_failed("Invalid base URL: " + parsed.error().message()));
  boost::urls::url url(*parsed);
  const bool keep_port = url.has_port() || host.ends_with(":80") || host.ends_with(":443") || url.scheme() == "https";
  if (!keep_port) {
    if (url.host().empty()) return std::unexpected(ProviderError::request_failed("Failed to set default port"));
    url.set_port_number(11434);
  }
  std::string base(url.buffer());
  // A bare host gets the root path, as URL serialisation writes it.
  if (url.encoded_path().empty() && !url.has_query() && !url.has_fragment()) base += '/';
  return OllamaShimInterpreter(std::move(*client), std::move(base), ctx);
}

// The "content" string is itself a JSON document, so it is parsed a second time. A missing or
// wrongly typed layer on the way yields an empty list, not an error.
std::vector<ShimToolCall> parse_structured_answer(const Json& answer) {
  // The replace handler matters because dump throws on invalid UTF-8 by default, and a log line
  // must not break the call.
  provider::log_event(LogLevel::Info, kLogTarget, "Tool interpreter response is " + answer.dump(2, ' ', false, Json::error_handler_t::replace));
  std::string content;
  if (answer.is_object()) {
    auto msg = answer.find("message");
    if (msg != answer.end() && msg->is_object()) {
      auto c = msg->find("content");
      if (c != msg->end() && c->is_string()) content = c->get<std::string>();
    }
  }
  std::vector<ShimToolCall> out;
  auto parsed = provider::parse_strict(content);
  if (!parsed || !parsed->is_object()) return out;
  auto calls = parsed->find("tool_calls");
  if (calls == parsed->end() || !calls->is_array()) return out;
  for (const auto& e : *calls) {
    // Both keys must exist, since indexing a const object with a missing key is undefined. Wrong
    // types are tolerated: a name that is no string becomes empty, and arguments that are no
    // object become an empty object.
    if (!e.is_object() || !e.contains("name") || !e.contains("arguments")) continue;
    const Json& name = e["name"];
    const Json& args = e["arguments"];
    out.push_back({name.is_string() ? name.get<std::string>() : std::string(), args.is_object() ? args : Json::object()});
  }
  return out;
}

// Requests go after the existing content, in the order of the calls. An entry named "noop" adds
// nothing, and each request gets its own random id, so two calls of one tool can be told apart.
Message append_tool_requests(Message message, const std::vector<ShimToolCall>& calls) {
  for (const auto& call : calls) {
    if (call.name == "noop") continue;
    conversation::CallToolRequestParams params;
    params.name = call.name;
    params.arguments = call.arguments;
    message.content.push_back(conversation::tool_request_content(provider::random_uuid_v4(), std::move(params)));
  }
  return message;
}

Task<std::expected<std::vector<ShimToolCall>, ProviderError>> OllamaShimInterpreter::tool_calls_for_text(
    std::string text, const Tools& tools) {
  // The tool list serves only for this check; the prompt is built from the instructions and the
  // text alone.
  if (tools.empty()) co_return std::vector<ShimToolCall>{};
  const std::string prompt = user_text(kShimInstructionsOllama, text);
  std::string model = "mistral-nemo";
  if (auto m = ctx_.env().get("TOVAN_TOOLSHIM_OLLAMA_MODEL"); m && base::is_valid_utf8(*m)) model = *m;
  auto settings = ctx_.interpreter_settings("ollama", model);
  if (!settings) co_return std::unexpected(ProviderError::execution_error(settings.error()));
  // The body starts in the OpenAI format and is then adjusted: streaming is switched off so the
  // reply can be parsed as one JSON document, and the schema is attached.
  auto body = wire_formats::openai::create_request(*settings, "", {Message::user().with_text(prompt)}, {}, false);
  if (!body) co_return std::unexpected(ProviderError::execution_error(body.error()));
  (*body)["stream"] = false;
  (*body)["format"] = shim_format_schema();
  provider::log_event(LogLevel::Info, kLogTarget,
                      "Tool interpreter payload: " + body->dump(2, ' ', false, Json::error_handler_t::replace));
  std::string url = base_url_;
  while (url.ends_with('/')) url.pop_back();
  http::HttpRequest req;
  req.method = "POST";
  req.url = url + "/api/chat";
  req.headers.add("Content-Type", "application/json");
  req.body = provider::compact(*body);
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout);
  auto resp = co_await client_->send(std::move(req));
  if (!resp) co_return std::unexpected(http::from_http_error(resp.error()));
  if (resp->status < 200 || resp->status > 299) {
    // The body of a failed reply goes into the error text; if it can't be read either, a fixed
    // phrase takes its place.
    auto body_text = co_await http::read_body_text(*resp);
    co_return std::unexpected(ProviderError::request_failed(
        fmt::format("Ollama structured API returned error status {}: {}", http::status_text(resp->status),
                    body_text.value_or("Could not read error response"))));
  }
  auto raw = co_await http::read_all(*resp, http::kMaxResponseBodyBytes);
  if (!raw) co_return std::unexpected(http::from_http_error(raw.error()));
  std::string error;
  auto answer = provider::parse_strict(*raw, &error);
  if (!answer) {
    co_return std::unexpected(ProviderError::request_failed("Failed to parse Ollama structured API response: " + error));
  }
  co_return parse_structured_answer(*answer);
}

Task<std::expected<std::vector<ShimToolCall>, ProviderError>> LocalShimInterpreter::tool_calls_for_text(
    std::string text, const Tools& tools) {
  if (tools.empty()) co_return std::vector<ShimToolCall>{};
  const std::string prompt = user_text(kShimInstructionsLocal, text);
  auto settings = ctx_.interpreter_settings("local", model_);
  if (!settings) co_return std::unexpected(ProviderError::request_failed("Model config error: " + settings.error()));
  // An unset hook is reported as an error here, before the call below would use it.
  if (!ctx_.local_provider) {
    co_return std::unexpected(
        ProviderError::request_failed("Failed to create local interpreter provider: no local provider is registered"));
  }
  auto local = co_await ctx_.local_provider(*settings);
  if (!local) co_return std::unexpected(ProviderError::request_failed("Failed to create local interpreter provider: " + local.error()));
  std::vector<Message> request{Message::user().with_text(prompt)};
  // The instructions travel inside the user message, so the system text and the tool list stay
  // empty.
  std::string no_system;
  Tools no_tools;
  TOVAN_CO_TRY(auto stream, co_await (*local)->stream(*settings, std::move(no_system), std::move(request), std::move(no_tools)));
  // The JSON may arrive split over several items, so the text is joined in order and parsed only
  // after the stream ends. An error item discards what was collected, and content other than text
  // is skipped.
  std::string answer;
  while (auto item = co_await (stream)->next()) {
    if (!*item) co_return std::unexpected(std::move(item->error()));
    if (item->value().message) {
      for (const auto& c : item->value().message->content) {
        if (const auto* t = std::get_if<conversation::TextContent>(&c)) answer += t->text;
      }
    }
  }
  // Wrapping the text in the shape of an Ollama reply lets the same parser serve both
  // interpreters.
  Json wrapped = Json::object();
  wrapped["message"] = Json{{"content", answer}};
  co_return parse_structured_answer(wrapped);
}

}  // namespace tovan::toolshim
