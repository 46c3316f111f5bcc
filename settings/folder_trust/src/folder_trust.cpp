/*
 * Decides whether the user's configuration holds an answer that covers the commands a folder would
 * start, and writes new answers there. A check reduces the folder to one key, merges the caller's
 * commands with those of the registered sources and digests the sorted set. That digest is
 * compared with the one stored under the key; where this settles nothing, the parent folders are
 * searched for a tree-wide yes. Recording an answer takes the key and digest from a finished
 * check, so a check comes first. The source list is shared by the whole process and guarded by a
 * mutex.
 */
#include "tovan/folder_trust/folder_trust.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

#include <openssl/evp.h>

#include <tovan/base/shell_words.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/yaml_value.hpp>

namespace tovan::folder_trust {

namespace {

namespace fs = std::filesystem;

struct Answer {
  bool trusted = false;
  // Unset when the entry names no command set; the answer then holds for whatever the folder
  // starts.
  std::optional<std::string> commands;
};

std::string lower_hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::size_t{size} * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // The high four bits come first: 0xAF gives "af".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Each text prefixed by its length, so no choice of texts makes two sets run together.
void add_field(std::string& into, std::string_view text) {
  into += std::to_string(text.size());
  into += ':';
  into += text;
}

// Sorting has to come first, as std::unique drops only adjacent repeats: {b, a, b} becomes {a, b}.
std::vector<FolderCommand> normalized(std::vector<FolderCommand> commands) {
  std::sort(commands.begin(), commands.end());
  commands.erase(std::unique(commands.begin(), commands.end()), commands.end());
  return commands;
}

// A mapping {trusted: <bool>, commands: <text>}; anything else counts as no answer.
std::optional<Answer> answer_of(const config::YamlValue& value) {
  const auto* m = value.untagged().as_mapping();
  if (!m) return std::nullopt;
  const config::YamlValue* trusted = m->find("trusted");
  const bool* yes = trusted ? trusted->untagged().as_bool() : nullptr;
  if (!yes) return std::nullopt;
  Answer out{*yes, std::nullopt};
  if (const config::YamlValue* commands = m->find("commands")) {
    const std::string* text = commands->untagged().as_string();
    // The whole entry is rejected, since ignoring just the malformed value would turn a yes to one
    // command set into a yes to any.
    if (!text) return std::nullopt;
    out.commands = *text;
  }
  return out;
}

std::optional<Answer> answer_for(const config::YamlMapping& answers, const fs::path& folder) {
  // The path is converted just as remember converts it, so that both arrive at the same key.
  const config::YamlValue* value = answers.find(base::to_valid_utf8(folder.native()));
  return value ? answer_of(*value) : std::nullopt;
}

struct Sources {
  std::mutex mutex;
  std::vector<CommandSource> list;
};

Sources& sources() {
  static Sources s;
  return s;
}

// A word as sh reads it back: plain when it has nothing sh treats specially, else in
// single quotes. Two different argument lists never join into one text.
std::string shell_word(std::string_view word) {
  // An empty word is quoted as well, or the argument would vanish from the line.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  });
  return plain ? std::string(word) : base::shell_quoted(word);
}

}  // namespace

std::string launch_line(const extension::StdioExtension& server, std::string_view plugin_root) {
  std::string line;
  if (server.cwd) line += "cd " + shell_word(*server.cwd) + " && ";
  for (const auto& [key, value] : server.envs) {
    if (key == "PLUGIN_ROOT" && !plugin_root.empty() && value == plugin_root) continue;
    line += shell_word(key + "=" + value) + " ";
  }
  line += shell_word(server.cmd);
  for (const std::string& arg : server.args) line += " " + shell_word(arg);
  return line;
}

void add_command_source(CommandSource source) {
  auto& s = sources();
  std::lock_guard lock(s.mutex);
  s.list.push_back(std::move(source));
}

std::string fingerprint(std::vector<FolderCommand> commands) {
  // Nothing to start needs no digest: an ordinary start opens no crypto library for it.
  if (commands.empty()) return {};
  std::string text;
  // Origin "a" with command "bc" gives 1:a2:bc, while "ab" with "c" gives 2:ab1:c.
  for (const FolderCommand& c : normalized(std::move(commands))) {
    add_field(text, c.origin);
    add_field(text, c.command);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  return lower_hex(digest, size);
}

fs::path folder_key(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  // Links are resolved in the part of the path that exists and the rest is kept, so a folder not
  // yet created still gets a key.
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  // "/a/b/" and "/a/b" name one folder.
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

FolderCheck check_folder(const fs::path& folder, std::vector<FolderCommand> commands, const config::Config& config) {
  FolderCheck check;
  check.folder = folder_key(folder);
  std::vector<CommandSource> more;
  {
    auto& s = sources();
    std::lock_guard lock(s.mutex);
    // Copied so that the sources run without the lock; one that called add_command_source would
    // otherwise deadlock.
    more = s.list;
  }
  for (const CommandSource& source : more) {
    for (FolderCommand& c : source(check.folder)) commands.push_back(std::move(c));
  }
  check.commands = normalized(std::move(commands));
  check.fingerprint = fingerprint(check.commands);
  auto answers = config.get_param<config::YamlValue>(kSettingKey);
  const config::YamlMapping* map = answers ? answers->untagged().as_mapping() : nullptr;
  if (!map) return check;
  if (auto own = answer_for(*map, check.folder)) {
    if (!own->commands) {
      check.standing = own->trusted ? Standing::Trusted : Standing::Refused;
      return check;
    }
    const bool same = *own->commands == check.fingerprint;
    if (own->trusted) {
      check.standing = same ? Standing::Trusted : Standing::Changed;
    } else if (same) {
      check.standing = Standing::Refused;
    }
    // A no to another set leaves Unanswered and goes on, so a tree-wide yes further up can still
    // apply. Changed returns here and is not overridden from above.
    if (check.standing != Standing::Unanswered) return check;
  }
  // A yes without a fingerprint covers the folders below it.
  for (fs::path up = check.folder.parent_path(); !up.empty(); up = up.parent_path()) {
    auto above = answer_for(*map, up);
    if (above && above->trusted && !above->commands) {
      check.standing = Standing::Trusted;
      break;
    }
    // The parent of the root is the root itself, so without this the loop would not end.
    if (up == up.root_path()) break;
  }
  return check;
}

config::ConfigResult<> remember(const FolderCheck& check, bool trusted, const config::Config& config) {
  return config.update_values([&](config::YamlMapping& values) -> config::ConfigResult<> {
    config::YamlMapping answers;
    if (const config::YamlValue* present = values.find(kSettingKey)) {
      // Starting from the present mapping keeps the answers of other folders; a value of another
      // shape is replaced.
      if (const auto* m = present->untagged().as_mapping()) answers = *m;
    }
    config::YamlMapping entry;
    entry.set("trusted", config::YamlValue(trusted));
    // Written for a yes and a no alike, so an answer recorded here does not take the tree-wide
    // form.
    entry.set("commands", config::YamlValue(check.fingerprint));
    answers.set(base::to_valid_utf8(check.folder.native()), config::YamlValue(std::move(entry)));
    values.set(kSettingKey, config::YamlValue(std::move(answers)));
    return {};
  });
}

}  // namespace tovan::folder_trust
