/*
 * Signs the user up with OpenRouter or Tetrate through the browser and turns the result into a
 * provider setup. run_signup_sign_in makes the PKCE pair, opens the sign-in page, waits on a local
 * listener for a code and trades it for an API key through exchange_code. run_signup then stores
 * the key, makes the provider active, tests it and turns on the developer extension where needed.
 * A failed sign-in or write of the key is returned as an error, whereas a failed test is only
 * reported, because the settings are saved by then.
 */
#include "tovan/configure/signup_flows.hpp"


#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <tovan/agent/configuration_helpers.hpp>
#include <tovan/async/blocking_pool.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/extensions.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/configure/setup_undo.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/http/form_encoding.hpp>
#include <tovan/http/http_client.hpp>
#include <tovan/http/http_status.hpp>
#include <tovan/oauth/pkce.hpp>
#include <tovan/os/browser.hpp>
#include <tovan/os/random.hpp>
#include <tovan/output/console.hpp>
#include <tovan/provider_registry/init.hpp>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"

namespace tovan::configure {
namespace {

// signup_pkce uses indexes below 62 into this text, so its length and the limit there must change
// together.
constexpr std::string_view kAlphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kProjectPage = "https://tovan.dev";

void out(std::string_view text) {
  *output::console().out << text;
  // Flushed at once, so that the line is visible while the flow waits for the browser or the
  // network.
  output::console().out->flush();
}
void err(std::string_view text) {
  *output::console().err << text;
  output::console().err->flush();
}

struct Service {
  SignupService kind;
  const char* provider;
  const char* secret;
  const char* model;
  const char* display;  // in the configure lines
};

// A kind other than OpenRouter is taken as Tetrate, as in the other checks in this file, so a
// further service would need a branch at each of them.
Service service_of(SignupService s) {
  if (s == SignupService::OpenRouter) {
    return {s, "openrouter", "OPENROUTER_API_KEY", "anthropic/claude-sonnet-4", "OpenRouter"};
  }
  return {s, "tetrate", "TETRATE_API_KEY", "claude-haiku-4-5", "Tetrate Agent Router Service"};
}

async::Task<Result<std::string>> exchange_code(const Service& s, std::string code, const SignupPkce& pkce) {
  auto client = http::HttpClient::create(http::ClientOptions{});
  if (!client) co_return fail("Failed to build the HTTP client: " + client.error());
  err("Exchanging code for API key...\n");
  err(fmt::format("Code verifier length: {}\n", pkce.verifier.size()));
  err(fmt::format("Code challenge: {}\n", pkce.challenge));
  Json body;
  body["code"] = code;
  // The challenge sent with the sign-in page is a hash of this verifier. Sending the verifier
  // itself now lets the service tell that the code is being redeemed by whoever started the
  // sign-in.
  body["code_verifier"] = pkce.verifier;
  http::HttpRequest req;
  req.method = "POST";
  req.headers.set("Content-Type", "application/json");
  // The services differ in path and extras: OpenRouter is told the challenge method in the body,
  // while Tetrate gets two headers that name the application.
  if (s.kind == SignupService::OpenRouter) {
    body["code_challenge_method"] = "S256";
    req.url = signup_web_host(s.kind) + "/api/v1/auth/keys";
  } else {
    req.url = signup_web_host(s.kind) + "/api/api-keys/verify";
    req.headers.set("X-Title", "tovan");
    req.headers.set("Referer", std::string(kProjectPage));
  }
  req.body = body.dump();
  auto sent = co_await (*client)->send(std::move(req));
  if (!sent) co_return fail(sent.error().display());
  // The body is read before the status is checked, so that a refusal can be shown with the
  // service's own text. A failed read counts as empty text in that case and is an error of its own
  // only after a 2xx status.
  auto text = co_await http::read_all(*sent, http::kMaxResponseBodyBytes);
  if (sent->status < 200 || sent->status > 299) {
    const std::string status = http::status_text(sent->status);
    const std::string shown = text ? *text : std::string();
    err("Token exchange failed!\n");
    err("Status: " + status + "\n");
    err("Error response: " + shown + "\n");
    co_return fail(fmt::format("Failed to exchange code: {} - {}", status, shown));
  }
  if (!text) co_return fail(text.error().display());
  // Parsing without exceptions gives a discarded value for bad JSON. The tests that follow guard
  // one another: the key is looked up only in an object, and it is taken as text only if it is a
  // string.
  auto answer = nlohmann::json::parse(*text, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || !answer.contains("key") || !answer["key"].is_string()) {
    co_return fail("error decoding response body: missing field `key`");
  }
  co_return answer["key"].get<std::string>();
}

}  // namespace

// Gives a verifier of 128 characters, the longest that PKCE allows, together with its S256
// challenge. If the random source fails, the result is an error and not a shorter verifier.
Result<SignupPkce> signup_pkce() {
  // Uniform over 62 symbols: the top 6 bits of a 32-bit word, words giving 62 or 63 redrawn.
  std::string verifier;
  while (verifier.size() < 128) {
    // Four bytes make one word, and 16 spare bytes add four words to make up for redraws. An empty
    // verifier therefore asks for 528 bytes, or 132 words; if too many are dropped, the outer loop
    // asks again for what is still needed.
    auto bytes = os::random_bytes(4 * (128 - verifier.size()) + 16);
    if (!bytes) return fail(bytes.error().display());
    for (std::size_t i = 0; i + 4 <= bytes->size() && verifier.size() < 128; i += 4) {
      const std::uint32_t word = (std::uint32_t{(*bytes)[i]} << 24) | (std::uint32_t{(*bytes)[i + 1]} << 16) |
                                 (std::uint32_t{(*bytes)[i + 2]} << 8) | std::uint32_t{(*bytes)[i + 3]};
      // The shift leaves 0 to 63. A word starting with byte 0x08 gives 2 and adds "C", one
      // starting with 0xF7 gives 61 and adds "9", and one starting with 0xFB gives 62 and is
      // dropped. Wrapping 62 and 63 round to the start would make "A" and "B" twice as likely as
      // the rest.
      const auto index = word >> 26;
      if (index < 62) verifier += kAlphanumeric[index];
    }
  }
  return SignupPkce{verifier, oauth::s256_challenge(verifier)};
}

std::string signup_web_host(SignupService service) {
  const bool openrouter = service == SignupService::OpenRouter;
  // A setting that is present and not empty replaces the built-in host. Slashes at its end are
  // dropped below, because callers append paths that begin with one.
  auto v = config::Config::global().get_param<std::string>(openrouter ? "OPENROUTER_SIGNUP_URL" : "TETRATE_SIGNUP_URL");
  std::string host = v && !v->empty() ? *v : std::string(openrouter ? "https://openrouter.ai" : "https://router.tetrate.ai");
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

async::Task<Result<std::string>> run_signup_sign_in(SignupService kind) {
  const Service s = service_of(kind);
  const bool openrouter = kind == SignupService::OpenRouter;
  TOVAN_CO_TRY(auto pkce, signup_pkce());

  auto made = oauth_callback::make_code_slot<std::string>();
  auto slot = std::move(made.first);
  auto rx = std::move(made.second);
  oauth_callback::ListenerOptions options;
  // 3000 must match the port in the OpenRouter callback address below; 0 asks the system for a
  // free one.
  options.port = openrouter ? 3000 : 0;
  options.path = "/";
  options.answer_head = true;
  options.method_not_allowed = true;
  options.bad_query_body = "Failed to deserialize query string: duplicate field";
  oauth_callback::CallbackHandler handler = [kind, slot](const oauth_callback::Query& q) { return signup_callback(kind, q, *slot); };
  // The handler keeps its own copy of slot, and giving up this one leaves no other holder here.
  // Were it kept, the wait on rx could not end early when the handler goes away without delivering
  // a code.
  slot.reset();

  std::shared_ptr<oauth_callback::CallbackListener> listener;
  std::string url;
  // Tetrate's listener has to run before the address can be built, since the address carries its
  // port. OpenRouter's port is fixed, so its address can be built first and its listener is
  // started further down.
  if (openrouter) {
    url = signup_web_host(kind) + "/auth?callback_url=" + http::percent_encode("http://localhost:3000") +
          "&code_challenge=" + http::percent_encode(pkce.challenge) + "&code_challenge_method=S256";
  } else {
    // The system picks the port; the service is told it in the callback address.
    auto bound = co_await oauth_callback::CallbackListener::start(std::move(options), std::move(handler));
    if (!bound) co_return fail(bound.error().message());
    listener = std::move(*bound);
    url = signup_web_host(kind) + "/auth?callback=" +
          http::percent_encode(fmt::format("http://localhost:{}", listener->port())) +
          "&code_challenge=" + http::percent_encode(pkce.challenge);
  }

  out(openrouter ? "Opening browser for authentication...\n"
                 : "Opening browser for Tetrate Agent Router Service authentication...\n");
  err("Auth URL: " + url + "\n");
  auto launch = [url] { return os::open_url(url); };
  // Launching a browser can block, so it is handed to async::blocking and awaited. A failure does
  // not end the sign-in: the address is printed, and the user can open it by hand while the flow
  // waits as usual.
  auto opened = co_await async::blocking(std::move(launch));
  if (!opened) {
    err("Failed to open browser automatically: " + opened.error().display() + "\n");
    out("Please open this URL manually: " + url + "\n");
  }
  if (openrouter) {
    out("Waiting for authentication callback...\n");
    // options and handler are moved into the listener here or in the Tetrate branch above. The two
    // branches exclude each other, so neither object is moved twice.
    auto bound = co_await oauth_callback::CallbackListener::start(std::move(options), std::move(handler));
    if (bound) {
      listener = std::move(*bound);
    } else {
      // The server's own report; with it gone the wait below ends at once.
      err("Server error: " + std::error_code(bound.error()).message() + "\n");
      handler = nullptr;
    }
  } else {
    out(fmt::format("Waiting for authentication callback on port {}...\n", listener->port()));
  }

  auto receive = rx.receive();
  const std::chrono::steady_clock::duration limit = std::chrono::seconds(180);
  auto waited = co_await async::with_timeout(std::move(receive), limit);
  // The outer value is missing when the 180 seconds ran out, and the inner one when the slot went
  // away without a code. The listener may be null in both cases, because OpenRouter's may have
  // failed to start.
  if (!waited) {
    if (listener) co_await listener->stop();
    co_return fail("Authentication timeout - please try again");
  }
  if (!*waited) {
    if (listener) co_await listener->stop();
    co_return fail("Failed to receive authorization code");
  }
  out("Authorization code received. Exchanging for API key...\n");
  std::string code = std::move(**waited);
  const SignupPkce& codes = pkce;
  auto key = co_await exchange_code(s, std::move(code), codes);
  // The result of the exchange is not looked at here, so the listener is stopped in the same way
  // after a success and a failure.
  if (listener) co_await listener->stop();
  co_return key;
}

namespace {

async::Task<Result<void>> run_signup(SignupService kind, DialogPrompts& prompts) {
  const Service s = service_of(kind);
  TOVAN_CO_TRY(auto key, co_await run_signup_sign_in(kind));
  out("\nAuthentication complete!\n");
  const config::Config& config = config::Config::global();
  out(fmt::format("\nConfiguring {}...\n", s.display));
  // Only the secret is written through this object, so undo puts back the earlier key, or removes
  // the new one if there was none. What set_active_provider writes is not recorded in it.
  SetupUndo writes(config);
  if (auto stored = writes.set_secret(s.secret, key); !stored) co_return std::unexpected(config::to_error(stored.error()));
  if (auto active = config::providers::set_active_provider(config, s.provider, s.model); !active) {
    // The key of a provider that could not be made active is not kept.
    (void)writes.undo();
    co_return std::unexpected(config::to_error(active.error()));
  }
  out(fmt::format("✓ {} configuration complete\n", s.display));
  out("✓ Models configured successfully\n");
  out("\nTesting configuration...\n");
  // The name is read back from the config and not taken from the service table, so the test uses
  // the model that the config now reports as active.
  auto model_name = config::providers::active_model_name(config);
  if (!model_name) co_return std::unexpected(config::to_error(config::ConfigError::not_found("TOVAN_MODEL")));
  auto model = config::model::new_for_provider(config, s.provider, *model_name);
  // From here on a problem with the model, the provider or the test prints a warning and returns
  // success, because the settings stay saved. Only the closing prompt can still make the function
  // return an error.
  if (!model) {
    err("⚠️  Invalid model configuration: " + model.error().message() + "\n");
    err("Your settings have been saved. Please check your model configuration.\n");
    co_return Result<void>{};
  }
  std::string provider_name = s.provider;
  provider_registry::ExtensionList no_extensions;
  auto created = co_await provider_registry::init::create(std::move(provider_name), std::move(no_extensions));
  if (!created) {
    err("⚠️  Failed to create provider for testing: " + created.error().message() + "\n");
    err("Your settings have been saved. Please check your configuration.\n");
    co_return Result<void>{};
  }
  std::optional<std::string> failure;
  // OpenRouter is tested with a real completion, whereas for Tetrate it is enough that the list of
  // supported models can be fetched.
  if (kind == SignupService::OpenRouter) {
    std::vector<conversation::Message> messages{
        conversation::Message::user().with_text("Say 'Configuration test successful!'")};
    std::string system = "You are tovan, an AI assistant.";
    std::vector<provider::ToolDefinition> no_tools;
    auto answer = co_await (*created)->complete(*model, std::move(system), std::move(messages), std::move(no_tools));
    if (!answer) failure = answer.error().display();
  } else {
    auto models = co_await (*created)->fetch_supported_models();
    if (!models) failure = models.error().display();
  }
  if (failure) {
    err("⚠️  Configuration test failed: " + *failure + "\n");
    err("Your settings have been saved, but there may be an issue with the connection.\n");
    co_return Result<void>{};
  }
  out("✓ Configuration test passed!\n");
  bool developer_on = false;
  for (const auto& [k, entry] : config::extensions::get_all_extensions(config)) {
    // Both conditions must hold, so a developer entry that is present but disabled still leads to
    // the default one being set below. A failed test returns earlier and leaves the extensions as
    // they were.
    if (entry.enabled && entry.config.name() == "developer") developer_on = true;
  }
  if (!developer_on) {
    config::extensions::set_extension(config, {.enabled = true, .config = agent::default_developer_extension()});
    out("✓ Developer extension enabled\n");
  }
  TOVAN_CO_TRY_VOID(prompts.outro(fmt::format("{} setup complete! You can now use tovan.", s.display)));
  co_return Result<void>{};
}

}  // namespace

async::Task<Result<void>> run_openrouter_signup(DialogPrompts& prompts) {
  auto r = co_await run_signup(SignupService::OpenRouter, prompts);
  co_return r;
}

async::Task<Result<void>> run_tetrate_signup(DialogPrompts& prompts) {
  auto r = co_await run_signup(SignupService::Tetrate, prompts);
  co_return r;
}

}  // namespace tovan::configure
