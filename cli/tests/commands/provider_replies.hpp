#pragma once
// What the provider program tests share: a vendor's answer in its own stream framing, the
// settings of a run against it, and the posts a loopback server received.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/loopback/anthropic_answer.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {

using loopback::anthropic_answer;
using loopback::AnthropicUsage;

// The settings of a run against the Anthropic API at `url`, with `extra` added.
inline std::map<std::string, std::string> anthropic_env(const std::string& url, std::string model = "claude-x",
                                                        std::map<std::string, std::string> extra = {}) {
  extra.insert({{"TOVAN_PROVIDER", "anthropic"},
                {"TOVAN_MODEL", std::move(model)},
                {"ANTHROPIC_HOST", url},
                {"ANTHROPIC_API_KEY", "sk-ant-test"},
                {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                {"NO_COLOR", "1"}});
  return extra;
}

// The POST requests of `server`, in arrival order (model listings and other GETs left out).
inline std::vector<loopback::RecordedRequest> posts_of(const loopback::Server& server) {
  std::vector<loopback::RecordedRequest> out;
  for (const auto& r : server.requests()) {
    if (r.method == "POST") out.push_back(r);
  }
  return out;
}

}  // namespace tovan::cli::testing
