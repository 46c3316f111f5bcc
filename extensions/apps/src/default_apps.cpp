/*
 * Holds the table of built-in apps and turns their HTML into TovanApp values on request; the cache
 * uses it to write, list and refresh them.
 */
#include "tovan/apps/default_apps.hpp"

#include <algorithm>

namespace tovan::apps {

namespace detail {
extern const std::string_view kClockHtml;
}

const std::vector<DefaultApp>& default_apps() {
  static const std::vector<DefaultApp> table{{"ui://apps/clock", detail::kClockHtml}};
  return table;
}

bool is_default_app_uri(std::string_view uri) {
  const auto& table = default_apps();
  return std::any_of(table.begin(), table.end(), [&](const DefaultApp& d) { return d.uri == uri; });
}

std::optional<TovanApp> default_app(std::string_view uri) {
  for (const auto& d : default_apps()) {
    if (d.uri != uri) continue;
    auto app = parse_app_html(d.html);
    // HTML that does not parse gives the same empty result as an unknown URI.
    if (!app) return std::nullopt;
    app->mcp_servers = {"apps"};
    return std::move(*app);
  }
  return std::nullopt;
}

void refresh_default_apps(std::vector<TovanApp>& apps) {
  for (auto& app : apps) {
    const auto& servers = app.mcp_servers;
    if (std::find(servers.begin(), servers.end(), "apps") == servers.end() || !is_default_app_uri(app.uri)) continue;
    // Replaces the whole entry, so servers {"apps", "other"} become {"apps"}.
    if (auto fresh = default_app(app.uri)) app = std::move(*fresh);
  }
}

}  // namespace tovan::apps
