/*
 * Works out where the user's configuration, data, state, cache and agent folders lie. An absolute
 * TOVAN_PATH_ROOT decides the place alone; otherwise the home folder is found from HOME or the
 * password database, and the XDG variables may replace the base for the first four kinds. The
 * folders are only named here, not created. The path tests also serve to ignore variables that do
 * not hold an absolute path.
 */
#include "tovan/os/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "tovan/base/try.hpp"

namespace tovan::os {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An XDG base folder: the variable when it holds an absolute path, else home/fallback.
fs::path xdg_folder(const Environment& env, std::string_view var, const fs::path& home,
                    const char* fallback) {
  // A relative value is ignored as if the variable were unset.
  if (auto v = env.get(var); v && is_posix_absolute_path(*v)) {
    return fs::path(*v);
  }
  return home / fallback;
}

// The layout below an overriding root. The .agents entries are also used below the home folder, so
// a change here moves both.
const char* root_relative(FolderKind kind) {
  switch (kind) {
    case FolderKind::Config: return "config";
    case FolderKind::Data: return "data";
    case FolderKind::State: return "state";
    case FolderKind::Cache: return "cache";
    case FolderKind::Plugins: return ".agents/plugins";
    case FolderKind::Agents: return ".agents/agents";
    case FolderKind::AgentsRoot: return ".agents";
  }
  return "";
}

}  // namespace

// Accepts drive paths such as C:\x, verbatim and device paths, and network shares. "C:x" is
// refused because it depends on the current folder of that drive.
bool is_windows_absolute_path(std::string_view p) {
  // Drive letter, colon, separator.
  if (p.size() >= 3 && is_ascii_letter(p[0]) && p[1] == ':' && is_separator(p[2])) {
    return true;
  }
  if (p.size() < 2 || !is_separator(p[0]) || !is_separator(p[1])) {
    return false;
  }
  std::string_view rest = p.substr(2);
  // Verbatim (\\?\...) is recognised with backslashes only; device (\\.\...) with either.
  if (p.substr(0, 4) == "\\\\?\\") {
    return true;
  }
  if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1])) {
    return true;
  }
  // UNC: \\server\share with both parts present.
  auto sep = rest.find_first_of("\\/");
  // "\\server" has no separator after the server name, and a third separator in a row leaves that
  // name empty.
  if (sep == 0 || sep == std::string_view::npos) {
    return false;
  }
  std::string_view share = rest.substr(sep + 1);
  auto end = share.find_first_of("\\/");
  // For "\\server\share\x" the part up to the next separator is "share", so it passes; "\\server\"
  // leaves it empty and fails.
  return !share.substr(0, end).empty();
}

bool is_posix_absolute_path(std::string_view p) { return !p.empty() && p.front() == '/'; }

bool is_platform_absolute_path(std::string_view p) {
#ifdef _WIN32
  return is_windows_absolute_path(p);
#else
  return is_posix_absolute_path(p);
#endif
}

std::optional<fs::path> path_root_override(const Environment& env) {
  auto root = env.get("TOVAN_PATH_ROOT");
  if (!root || !is_platform_absolute_path(*root)) {
    return std::nullopt;
  }
  return fs::path(*root);
}

Result<fs::path> home_folder(const Environment& env) {
  if (auto home = env.get_non_empty("HOME")) {
    return fs::path(*home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when it has no limit to offer, hence the fallback size. It is just a
  // first guess, as the loop below doubles the buffer while the entry does not fit.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  // A zero result with found still null means that the user has no entry. pw_dir points into buf,
  // so it is copied into a path before buf goes away.
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return fail_with("tovan requires a home dir", "HomeDirError");
}

Result<fs::path> user_folder(FolderKind kind, const Environment& env) {
  // Tested before the home folder is looked up, so an override works for a user without one. With
  // the root /r, Config is /r/config and Plugins is /r/.agents/plugins.
  if (auto root = path_root_override(env)) {
    return *root / root_relative(kind);
  }
  TOVAN_TRY(auto home, home_folder(env));
  switch (kind) {
    // With an absolute XDG_CONFIG_HOME of /c this gives /c/tovan, otherwise .config/tovan below
    // the home folder.
    case FolderKind::Config: return xdg_folder(env, "XDG_CONFIG_HOME", home, ".config") / "tovan";
    case FolderKind::Data: return xdg_folder(env, "XDG_DATA_HOME", home, ".local/share") / "tovan";
    case FolderKind::State:
      return xdg_folder(env, "XDG_STATE_HOME", home, ".local/state") / "tovan";
    case FolderKind::Cache: return xdg_folder(env, "XDG_CACHE_HOME", home, ".cache") / "tovan";
    // These kinds have no XDG variable and no "tovan" part.
    case FolderKind::Plugins:
    case FolderKind::Agents:
    case FolderKind::AgentsRoot: return home / root_relative(kind);
  }
  return home;
}

}  // namespace tovan::os
