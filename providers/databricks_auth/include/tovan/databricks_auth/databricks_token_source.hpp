#pragma once
// The authorization header of every Databricks request: a personal access token through
// a cache the provider can empty, or a token from the OAuth sign-in flow.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"

namespace tovan::databricks_auth {

using async::Task;

struct TokenAuth {
  std::string token;
};
struct OAuthAuth {
  std::string host;
  std::string client_id;
  std::string redirect_url;
  std::vector<std::string> scopes;
};
using DatabricksAuth = std::variant<TokenAuth, OAuthAuth>;

// The sign-in settings of the workspace's own command-line client.
DatabricksAuth oauth(std::string host);

// One token shared by the provider and its token source; each access is one copy.
class TokenCache {
public:
  explicit TokenCache(std::optional<std::string> token = std::nullopt) : token_(std::move(token)) {}
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return token_;
  }
  void set(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }

private:
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
};

using OAuthFlow = std::function<Task<std::expected<std::string, std::string>>(
    std::string host, std::string client_id, std::string redirect_url, std::vector<std::string> scopes)>;
using TokenReader = std::function<std::optional<std::string>()>;

class DatabricksTokenSource final : public http::AuthHeaderProvider {
public:
  DatabricksTokenSource(DatabricksAuth auth, std::shared_ptr<TokenCache> cache, OAuthFlow oauth_flow = nullptr,
                        TokenReader token_reader = nullptr)
      : auth_(std::move(auth)),
        cache_(std::move(cache)),
        oauth_flow_(std::move(oauth_flow)),
        token_reader_(std::move(token_reader)) {}

  Task<std::expected<std::pair<std::string, std::string>, std::string>> auth_header() override;

private:
  DatabricksAuth auth_;
  std::shared_ptr<TokenCache> cache_;
  OAuthFlow oauth_flow_;
  TokenReader token_reader_;
};

}  // namespace tovan::databricks_auth
