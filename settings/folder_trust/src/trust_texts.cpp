/*
 * Turns a folder check into the texts the user reads and hands the notice for an untrusted folder
 * to the installed reporter. The preamble and the notice pass the folder path through the same
 * quoting, and the listing does so for each command. The reporter and the record of what was
 * already reported are shared by the whole process under one mutex, so a reporter has to be
 * installed before the first report it should receive.
 */
#include "tovan/folder_trust/trust_texts.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tovan/base/text.hpp>
#include <tovan/folder_trust/log_target.hpp>
#include <tovan/log/log.hpp>

namespace tovan::folder_trust {

namespace {

struct Reports {
  std::mutex mutex;
  NoticeReporter reporter;
  // Pairs of folder path and fingerprint; a changed command set makes a new pair and is reported
  // again.
  std::set<std::pair<std::string, std::string>> reported;
};

Reports& reports() {
  static Reports r;
  return r;
}

std::string folder_text(const FolderCheck& check) { return visible(check.folder.native()); }

std::string count_text(std::size_t n) { return n == 1 ? "the command" : fmt::format("the {} commands", n); }

std::string why(Standing standing) {
  switch (standing) {
    case Standing::Refused: return "the folder is not trusted (trust was declined)";
    case Standing::Changed: return "they changed since the folder was trusted";
    // Without a default label, compilers that check switches can point out a newly added standing.
    case Standing::Trusted:
    case Standing::Unanswered: break;
  }
  return "the folder is not trusted";
}

// What the commands are: the plugins' kinds in one phrase, every other origin by name.
std::string what_starts(const FolderCheck& check) {
  std::vector<std::string> parts;
  bool plugins = false;
  for (const FolderCommand& c : check.commands) {
    if (c.origin.starts_with("plugin ")) {
      plugins = true;
    } else if (std::find(parts.begin(), parts.end(), c.origin) == parts.end()) {
      parts.push_back(c.origin);
    }
  }
  if (plugins) parts.insert(parts.begin(), "its plugins' hooks and MCP servers");
  return fmt::format("{}", fmt::join(parts, "; "));
}

}  // namespace

std::string visible(std::string_view text) {
  // Quoted so that a name with spaces reads as one; its controls in the one visible form.
  return '"' + base::visible_controls(text) + '"';
}

std::string command_listing(const FolderCheck& check) {
  std::string out;
  for (const FolderCommand& c : check.commands) out += fmt::format("  {}: {}\n", c.origin, visible(c.command));
  return out;
}

std::string trust_preamble(const FolderCheck& check) {
  const std::string heading =
      check.standing == Standing::Changed
          ? fmt::format("Folder {} now starts other commands than when it was trusted:", folder_text(check))
          : fmt::format("Folder {} would start these commands:", folder_text(check));
  return fmt::format("{}\n{}Trust only a folder whose contents you know.\n", heading, command_listing(check));
}

std::string untrusted_notice(const FolderCheck& check) {
  return fmt::format(
      "Not starting {} of folder {} ({}): {}. Trust it with `tovan plugin trust {}` or the {} setting.",
      count_text(check.commands.size()), folder_text(check), what_starts(check), why(check.standing),
      folder_text(check), kSettingKey);
}

void set_notice_reporter(NoticeReporter reporter) {
  auto& r = reports();
  std::lock_guard lock(r.mutex);
  r.reporter = std::move(reporter);
}

void report_untrusted(const FolderCheck& check) {
  const std::string text = untrusted_notice(check);
  NoticeReporter reporter;
  {
    auto& r = reports();
    std::lock_guard lock(r.mutex);
    // The pair is recorded even while no reporter is set, so installing one later does not bring
    // the notice back.
    if (!r.reported.emplace(check.folder.native(), check.fingerprint).second) return;
    // Copied so that the call below runs unlocked; a reporter may then call back into these
    // functions without deadlock.
    reporter = r.reporter;
  }
  TOVAN_LOG_WARN(kLogTarget, "Not starting the commands of an untrusted folder",
                 {"folder", base::to_valid_utf8(check.folder.native())},
                 {"commands", static_cast<std::uint64_t>(check.commands.size())});
  if (reporter) reporter(text);
}

}  // namespace tovan::folder_trust
