#pragma once
// The apps that ship with the program. A copy anywhere is known by its URI together with
// "apps" among its servers, and is always replaced by the built-in version.

#include <optional>
#include <string_view>
#include <vector>

#include "tovan/apps/app.hpp"

namespace tovan::apps {

struct DefaultApp {
  std::string_view uri;
  std::string_view html;
};

[[nodiscard]] const std::vector<DefaultApp>& default_apps();
[[nodiscard]] bool is_default_app_uri(std::string_view uri);
// The built-in app of that URI, with "apps" as its one server; none for another URI.
[[nodiscard]] std::optional<TovanApp> default_app(std::string_view uri);
// Replaces every copy of a built-in app in the list by the built-in version.
void refresh_default_apps(std::vector<TovanApp>& apps);

}  // namespace tovan::apps
