/*
 * Checks how host texts become base URLs and how the environment reaches a provider created
 * through the registry. Each part of the second test sets its variables, resets the registry and
 * then creates the provider, in that order, so that the new entry is built under those variables.
 * The scoped variables of one block end with it and do not leak into the next.
 */
#include <gtest/gtest.h>

#include "tovan/scoped_env/scoped_env.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/ollama/ollama_constructor.hpp"
#include "tovan/ollama/ollama_provider.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/init.hpp"

namespace tovan::ollama {
namespace {

using loopback::run_task;

// The kind installed as the program installs it, so that the registry's settings and TLS
// reach the constructor.
void install_ollama() {
  provider_registry::install_settings_constructor("ollama", &build_ollama);
}

TEST(BuiltinOllama, HostTextsBecomeBaseUrls) {
  struct Case {
    std::string host, expected;
  };
  const std::vector<Case> cases = {
      {"localhost", "http://localhost:11434/"},
      {"127.0.0.1", "http://127.0.0.1:11434/"},
      {"localhost:8080", "http://localhost:8080/"},
      {"http://localhost", "http://localhost/"},
      {"gpu-box", "http://gpu-box/"},
      {"https://ollama.example:9443/base", "https://ollama.example:9443/base"},
      {"[::1]:11500", "http://[::1]:11500/"},
  };
  for (const auto& c : cases) {
    auto r = ollama_base_url(c.host);
    ASSERT_TRUE(r.has_value()) << c.host << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.host;
  }
  // Without brackets the colons of an IPv6 address cannot be told from the one before a port, so
  // the text is refused rather than guessed at.
  auto bare_v6 = ollama_base_url("::1");
  ASSERT_FALSE(bare_v6.has_value());
  EXPECT_TRUE(bare_v6.error().message().starts_with("Invalid base URL: ")) << bare_v6.error().message();
}

TEST(BuiltinOllama, BuiltFromItsSettingsAndIdentifiedByTheHostAsWritten) {
  install_ollama();
  loopback::Server server;
  {
    // With no host and a time-out that is not a number, both defaults must show: the local server
    // and 600 seconds.
    scoped_env::ScopedEnv host("OLLAMA_HOST", std::nullopt);
    scoped_env::ScopedEnv timeout("OLLAMA_TIMEOUT", "soon");
    provider_registry::init::reset_registry();
    auto made = run_task(provider_registry::init::create("ollama", {}));
    ASSERT_TRUE(made.has_value()) << made.error().message();
    // The registry returns the base type; the cast gives access to client() and settings(), and
    // proves which class was built.
    auto* p = dynamic_cast<OllamaProvider*>(made->get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->get_name(), "ollama");
    EXPECT_EQ(p->client().host(), "http://localhost:11434/");
    EXPECT_EQ(p->client().timeout(), std::chrono::seconds(600));
    auto entry = run_task(provider_registry::init::get_from_registry("ollama"));
    ASSERT_TRUE(entry.has_value());
    // Creating the provider works without a host, yet it does not count as configured until
    // OLLAMA_HOST is set, as the last part shows.
    EXPECT_FALSE((*entry->configured_check)());
    auto id = (*entry->inventory_identity_resolver)();
    ASSERT_TRUE(id.has_value());
    // The identity has no closing slash, while the client's base has one: the two texts are made
    // separately and must not be compared.
    EXPECT_EQ(id->public_inputs.at("host"), "http://localhost:11434");
  }
  {
    // An empty host is a host given: it fails as an address, it does not mean this machine.
    scoped_env::ScopedEnv host("OLLAMA_HOST", "");
    provider_registry::init::reset_registry();
    auto made = run_task(provider_registry::init::create("ollama", {}));
    ASSERT_FALSE(made.has_value());
    EXPECT_TRUE(made.error().message().starts_with("Invalid base URL: ")) << made.error().message();
  }
  // A loopback address with a port is not a bare name, so the server's own port must survive
  // instead of 11434.
  scoped_env::ScopedEnv host("OLLAMA_HOST", "127.0.0.1:" + std::to_string(server.port()));
  scoped_env::ScopedEnv timeout("OLLAMA_TIMEOUT", "42");
  scoped_env::ScopedEnv window("TOVAN_INPUT_LIMIT", "4096");
  scoped_env::ScopedEnv stall("OLLAMA_STREAM_TIMEOUT", "7");
  // This text is no clear yes or no, and the test pins that it turns usage off, although the
  // default in OllamaSettings is true.
  scoped_env::ScopedEnv usage("OLLAMA_STREAM_USAGE", "sometimes");
  provider_registry::init::reset_registry();
  auto made = run_task(provider_registry::init::create("ollama", {}));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  auto* p = dynamic_cast<OllamaProvider*>(made->get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->client().host(), server.url("/"));
  EXPECT_EQ(p->client().timeout(), std::chrono::seconds(42));
  // The limit is optional: an unset one would fail this comparison too.
  EXPECT_EQ(p->settings().input_limit, 4096u);
  EXPECT_EQ(p->settings().stream_timeout_secs, 7u);
  EXPECT_FALSE(p->settings().stream_usage);
  auto entry = run_task(provider_registry::init::get_from_registry("ollama"));
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE((*entry->configured_check)());
  // The identity keeps the host as written, without the scheme and slash that the client's base
  // gained.
  EXPECT_EQ((*entry->inventory_identity_resolver)()->public_inputs.at("host"),
            "127.0.0.1:" + std::to_string(server.port()));
}

}  // namespace
}  // namespace tovan::ollama
