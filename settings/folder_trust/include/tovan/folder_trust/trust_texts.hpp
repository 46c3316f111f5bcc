#pragma once
// What the user reads of a folder's trust: the chat's question, the notice of the runs that
// never ask, and the report of that notice, once per folder and command set per process.
// Paths and commands come from the folder, so they are quoted with every control character
// written out.

#include <functional>
#include <string>
#include <string_view>

#include "tovan/folder_trust/folder_trust.hpp"

namespace tovan::folder_trust {

// The text in double quotes, control characters (C0 and C1) escaped, invalid UTF-8 as U+FFFD.
[[nodiscard]] std::string visible(std::string_view text);

// What the chat shows before it asks: the folder and every command it would start, one a
// line, each line ending in a line feed.
[[nodiscard]] std::string trust_preamble(const FolderCheck& check);
// The question itself, one line.
inline constexpr std::string_view kTrustQuestion = "Trust this folder?";

// One line naming the folder, why it is not trusted, and the command that trusts it.
[[nodiscard]] std::string untrusted_notice(const FolderCheck& check);

// The commands, one a line under a heading, for `tovan trust`.
[[nodiscard]] std::string command_listing(const FolderCheck& check);

// Libraries only log; the front end installs where the notice goes (standard error).
using NoticeReporter = std::function<void(const std::string& text)>;
void set_notice_reporter(NoticeReporter reporter);
// The notice of an untrusted folder, once per folder and fingerprint per process.
void report_untrusted(const FolderCheck& check);

}  // namespace tovan::folder_trust
