#include "tovan/extension/envs.hpp"

#include <array>

#include <fmt/format.h>

#include "tovan/extension/log_target.hpp"
#include "tovan/log/log.hpp"

namespace tovan::extension {

namespace {

constexpr std::array<std::string_view, 31> kDisallowed = {
    "PATH",          "PATHEXT",          "SystemRoot",        "windir",
    "LD_LIBRARY_PATH", "LD_PRELOAD",     "LD_AUDIT",          "LD_DEBUG",
    "LD_BIND_NOW",   "LD_ASSUME_KERNEL", "DYLD_LIBRARY_PATH", "DYLD_INSERT_LIBRARIES",
    "DYLD_FRAMEWORK_PATH", "PYTHONPATH", "PYTHONHOME",        "NODE_OPTIONS",
    "RUBYOPT",       "GEM_PATH",         "GEM_HOME",          "CLASSPATH",
    "GO111MODULE",   "GOROOT",           "APPINIT_DLLS",      "SESSIONNAME",
    "ComSpec",       "TEMP",             "TMP",               "LOCALAPPDATA",
    "USERPROFILE",   "HOMEDRIVE",        "HOMEPATH",
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_disallowed_env_var(std::string_view name) {
  for (std::string_view denied : kDisallowed) {
    if (ascii_iequal(name, denied)) return true;
  }
  return false;
}

Envs Envs::create(Map entries) {
  Envs out;
  for (auto& [name, value] : entries) {
    if (is_disallowed_env_var(name)) {
      TOVAN_LOG_WARN(kLogTarget, fmt::format("Skipping disallowed env var: {}", name));
      continue;
    }
    out.entries_.emplace(name, std::move(value));
  }
  return out;
}

}  // namespace tovan::extension
