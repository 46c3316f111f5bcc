/*
 * Turns recorded audio into text over one of two routes and returns either the transcript or a
 * short error message. Audio enters through transcribe, which sends it as a multipart upload to a
 * hosted speech service, or as base64 inside a chat completions request to the active model
 * provider. Both routes await their request, read the answer through the same size-capped reader,
 * and hand the collected body to a plain function that needs no network. Those functions hold the
 * rules for reading answers, so status and JSON handling can be changed apart from the transport.
 */
#include "tovan/dictation/transcription.hpp"

#include <fmt/format.h>
#include "tovan/base/json.hpp"

#include "tovan/base/try.hpp"
#include "tovan/dictation/log_target.hpp"
#include "tovan/json/json.hpp"

#include "tovan/base/base64.hpp"
#include "tovan/base/text.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/providers.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/log/log.hpp"
#include "tovan/openai/base_url.hpp"
#include "tovan/provider_registry/init.hpp"

namespace tovan::dictation {

namespace {

bool success(int status) { return status >= 200 && status <= 299; }

// The form carries the audio under "file" and the model under a field name the caller picks,
// because the services disagree on it. Client creation comes first, so a missing key or a bad
// address ends the call before a request is built.
Task<Result<std::string>> transcribe_with_provider(DictationProvider kind, std::string model, std::string field,
                                                   std::string audio, std::string mime_type, std::string extension,
                                                   DictationEndpoints endpoints) {
  TOVAN_CO_TRY(auto client, create_dictation_client(kind, endpoints));
  http::MultipartForm form;
  form.push_back({"file", std::move(audio), "audio." + extension, std::move(mime_type)});
  form.push_back({std::move(field), std::move(model), std::nullopt, std::nullopt});
  // Named locals: g++ 12 may free temporaries of a co_await expression twice.
  auto request = client.client.request(client.endpoint_path);
  auto sending = client.client.api_post_form(std::move(request), std::move(form));
  auto sent = co_await std::move(sending);
  if (!sent) {
    const auto text = sent.error().display();
    log::error(kLogTarget, "Request failed: " + text);
    co_return fail(text);
  }
  // These two statuses are decided without reading the body. Every other status, errors included,
  // goes on to hosted_transcript together with its body, which may refine the message.
  if (sent->status == 401) co_return fail("Invalid API key");
  if (sent->status == 429) co_return fail("Rate limit exceeded");
  TOVAN_CO_TRY(auto body, co_await read_transcription_body(*sent));
  co_return hosted_transcript(sent->status, body);
}

// Builds a single user message with two parts, the transcription prompt and the audio, for
// whichever provider and model are active in the global configuration. A missing provider, model
// or usable provider configuration ends the call before the audio is encoded.
Task<Result<std::string>> transcribe_model_native(std::string audio, std::string format,
                                                  DictationEndpoints endpoints) {
  const auto& config = config::Config::global();
  auto provider_name = config::providers::active_provider_name(config);
  if (!provider_name) co_return fail("No active provider configured");
  auto model = config::providers::active_model_name(config);
  if (!model) co_return fail("No active model configured");
  TOVAN_CO_TRY(auto native, resolve_model_native_config(*provider_name));

  Json body;
  body["model"] = *model;
  Json text_part{{"type", "text"}, {"text", kTranscriptionPrompt}};
  Json audio_part{{"type", "input_audio"},
                                    {"input_audio", {{"data", base64_encode(audio)}, {"format", format}}}};
  // From here the base64 copy, about a third larger than the raw bytes, is what gets sent.
  // Clearing alone would keep the capacity, so the shrink request follows; otherwise the raw audio
  // could stay in the coroutine frame for the whole request.
  audio.clear();
  audio.shrink_to_fit();
  body["messages"] = Json::array(
      {{{"role", "user"}, {"content", Json::array({std::move(text_part), std::move(audio_part)})}}});

  TOVAN_CO_TRY(auto tls, provider_registry::init::load_tls_settings());
  // An empty key means a provider that works without one, such as a local Ollama, and the request
  // then goes out with no authorization header.
  http::ApiAuth auth = native.api_key.empty() ? http::ApiAuth(http::NoAuth{})
                                               : http::ApiAuth(http::BearerToken{native.api_key});
  auto split = openai::parse_base_url(native.base_url);
  if (!split) co_return fail(split.error());
  // The base address decides whether the version segment is still to be added: a bare host is
  // asked at /v1/chat/completions, while an address that brings its own path is extended by
  // chat/completions alone.
  const std::string path = split->version_prefix ? "v1/chat/completions" : "chat/completions";
  auto client = http::ApiClient::create(split->base, std::move(auth), endpoints.model_native_timeout, tls);
  if (!client) co_return fail(client.error());
  if (!split->query.empty()) *client = std::move(*client).with_query_params(std::move(split->query));
  if (native.headers) {
    for (const auto& [name, value] : *native.headers) {
      // Adding a header consumes the client and may fail. The client is put back on success, and
      // on failure the coroutine ends, so the moved-from object is not used again.
      auto with = std::move(*client).with_header(name, value);
      if (!with) co_return fail(with.error());
      *client = std::move(*with);
    }
  }
  auto request = client->request(path);
  auto sending = client->api_post(std::move(request), body);
  auto sent = co_await std::move(sending);
  if (!sent) {
    const auto text = sent.error().display();
    log::error(kLogTarget, "Model-native transcription request failed: " + text);
    co_return fail("Transcription request failed: " + text);
  }
  // Unlike the hosted route, 429 has no fixed message here; it falls through to the general error
  // below, which quotes the status and the body.
  if (sent->status == 401) co_return fail("Invalid API key");
  // The body is read before the status is judged because the error message quotes it. A body that
  // fails to arrive or is too large is therefore reported instead of the status.
  TOVAN_CO_TRY(auto read, co_await read_transcription_body(*sent));
  if (!success(sent->status)) {
    co_return fail(fmt::format("Chat completions error ({}): {}", http::status_text(sent->status),
                               truncate_error_body(read)));
  }
  co_return chat_transcript(read);
}

}  // namespace

// Collects the body chunk by chunk until the stream reports its end with an empty optional. The
// response is held by reference and must outlive the task; both callers keep it in their own frame
// while they await. Each chunk waits against the same response deadline, so a slow trickle of
// chunks does not extend the total time.
Task<Result<std::string>> read_transcription_body(http::HttpResponse& response) {
  std::string out;
  for (;;) {
    auto chunk = co_await response.body->next(response.deadline);
    if (!chunk) co_return fail(chunk.error().display());
    if (!*chunk) co_return out;
    // The check runs before appending, so out never grows past the cap and the unsigned
    // subtraction cannot wrap. With 1048570 bytes held under the 1048576 cap, a chunk of 6 is
    // accepted and a chunk of 7 is refused.
    if ((*chunk)->size() > kMaxTranscriptionBodyBytes - out.size()) {
      co_return fail(fmt::format("Transcription response exceeds the {} byte limit", kMaxTranscriptionBodyBytes));
    }
    out += **chunk;
  }
}

// Cuts by bytes first and repairs afterwards, since the cut may fall inside a multi-byte
// character. The marker depends on the raw size, because the repair can change the length: 8191
// letters followed by a two-byte character become 8191 letters, a replacement character and the
// marker.
std::string truncate_error_body(std::string_view body) {
  const bool cut = body.size() > kMaxQuotedErrorBytes;
  std::string text = base::to_valid_utf8(body.substr(0, std::min(body.size(), kMaxQuotedErrorBytes)));
  if (cut) text += "... [truncated]";
  return text;
}

// For an error status the wording of the body picks the result; for a 2xx status the body must be
// a JSON object with a string under "text". An empty string there is a valid transcript.
Result<std::string> hosted_transcript(int status, std::string_view body) {
  if (!success(status)) {
    const std::string text = base::to_valid_utf8(body);
    // The first match wins, so a body with both "Invalid API key" and "quota" is reported as a key
    // error. The search is case-sensitive and covers the whole body, not just the part that would
    // be quoted.
    if (text.find("Invalid API key") != std::string::npos) return fail("Invalid API key");
    if (text.find("quota") != std::string::npos) return fail("Rate limit exceeded");
    // A recording that is too short counts as silence: the caller gets an empty transcript rather
    // than an error.
    if (text.find("too short") != std::string::npos) return std::string();
    return fail("API error: " + truncate_error_body(body));
  }
  auto parsed = json::parse(body);
  if (!parsed) {
    log::error(kLogTarget, "Failed to parse response: " + parsed.error().text());
    return fail(parsed.error().text());
  }
  if (parsed->is_object()) {
    auto it = parsed->find("text");
    if (it != parsed->end() && it->is_string()) return it->get<std::string>();
  }
  return fail("Missing 'text' field in response");
}

Result<std::string> chat_transcript(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) {
    log::error(kLogTarget, "Failed to parse chat completions response: " + parsed.error().text());
    return fail(parsed.error().text());
  }
  const Json* node = &*parsed;
  // Moves node to the value under key, or to null when node is not an object or lacks the key.
  // Null stays null through later steps, so the whole path needs a single check at its end.
  auto step = [&](const char* key) {
    if (node == nullptr || !node->is_object()) return node = nullptr;
    auto it = node->find(key);
    return node = it == node->end() ? nullptr : &*it;
  };
  step("choices");
  // The first choice is the one read; an empty array ends the walk just as a missing key does.
  node = node != nullptr && node->is_array() && !node->empty() ? &(*node)[0] : nullptr;
  step("message");
  step("content");
  if (node == nullptr || !node->is_string()) return fail("No content in chat completions response");
  return node->get<std::string>();
}

// For the model-native route the file extension doubles as the audio format name and the MIME type
// is not passed on. The hosted route uses both, for the part's file name and its content type.
Task<Result<std::string>> transcribe(DictationProvider kind, std::string audio, std::string mime_type,
                                     std::string extension, DictationEndpoints endpoints) {
  if (kind == DictationProvider::ModelNative) {
    auto native = transcribe_model_native(std::move(audio), std::move(extension), std::move(endpoints));
    co_return co_await std::move(native);
  }
  auto model = selected_transcription_model(kind);
  // The default fills in when no model is selected at all. A model selected as an empty string
  // still counts as a selection and is sent as it is.
  if (!model) model = default_transcription_model(kind);
  std::string field = kind == DictationProvider::ElevenLabs ? "model_id" : "model";
  std::string chosen = model.value_or("");
  auto hosted = transcribe_with_provider(kind, std::move(chosen), std::move(field), std::move(audio),
                                         std::move(mime_type), std::move(extension), std::move(endpoints));
  co_return co_await std::move(hosted);
}

}  // namespace tovan::dictation
