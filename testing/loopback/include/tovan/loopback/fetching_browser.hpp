#pragma once
// The desktop opener of the sign-in tests: an `xdg-open` in `folder` that plays a user who
// approves, fetching the address it is given with curl in the background and following
// its redirects. What it got is added to `pages`; with `opened`, the address is first
// added there.

#include <filesystem>
#include <fstream>
#include <optional>

namespace tovan::loopback {

inline void install_fetching_browser(const std::filesystem::path& folder, const std::filesystem::path& pages,
                                     const std::optional<std::filesystem::path>& opened = std::nullopt) {
  const auto opener = folder / "xdg-open";
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\n";
    if (opened) script << "echo \"$1\" >> '" << opened->string() << "'\n";
    script << "curl -sL \"$1\" >> '" << pages.string() << "' 2>&1 &\nexit 0\n";
  }
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
}

}  // namespace tovan::loopback
