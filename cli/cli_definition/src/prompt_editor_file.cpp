/*
 * Lets the user write a prompt in an external editor. A new file is filled with a template holding
 * any starting text and the recent conversation, the caller's callback runs the editor on it, and
 * the text is read back and cut down to the prompt. The headings tie the two ends together: the
 * reader searches for the same text the template writes. From creation on, a guard object owns the
 * file and its descriptor and disposes of both on success and on failure.
 */
#include "tovan/cli_definition/prompt_editor_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tovan/base/text.hpp"
#include "tovan/os/random.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli_definition {

namespace {

// Both must match what prompt_template writes. The second is only the start of the written line,
// which goes on with "(newest first):".
constexpr std::string_view kPromptHeading = "# Your prompt:";
constexpr std::string_view kRecentHeading = "# Recent conversation for context";

// The descriptor stays open until RemoveOnExit closes it. Text is written and read through the
// path instead.
struct CreatedFile {
  std::filesystem::path path;
  int fd = -1;
};

// A new file; a name that exists already is never reused, another is drawn instead.
Result<CreatedFile> create_prompt_file(const std::filesystem::path& folder) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 32; ++attempt) {
    auto bytes = os::random_bytes(6);
    if (!bytes) {
      return std::unexpected(to_error(bytes.error()).context("Failed to create the prompt file"));
    }
    std::string name = "tovan_prompt_";
    for (auto b : *bytes) {
      // The subtraction leaves out the terminating null, so 62 characters remain: byte 65 gives
      // index 3, "D".
      name += kAlphabet[b % (sizeof kAlphabet - 1)];
    }
    name += ".md";
    const auto path = folder / name;
    // O_EXCL makes an existing name fail with EEXIST instead of opening it. 0600 keeps the
    // conversation private to the user, and O_CLOEXEC keeps the descriptor out of an editor
    // started with exec.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      return CreatedFile{path, fd};
    }
    // Only a taken name is worth another draw; other errors would most likely repeat.
    if (errno != EEXIST) {
      return fail("Failed to create the prompt file " + path.string() + ": " + std::strerror(errno));
    }
  }
  return fail("Failed to create the prompt file: no free name in " + folder.string());
}

Result<void> write_all(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the test flushes the buffer, so a write that fails only then, as on a full
  // disk, is still reported.
  out.close();
  if (!out) {
    return fail("Failed to write the prompt file " + path.string());
  }
  return {};
}

Result<std::string> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail("Failed to read the prompt file " + path.string() + ": " + std::strerror(errno));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return fail("Failed to read the prompt file " + path.string());
  }
  if (!base::is_valid_utf8(text)) {
    return fail("stream did not contain valid UTF-8");
  }
  return text;
}

// The file goes on every path out of the pass; a failed removal is not retried.
struct RemoveOnExit {
  // Must not be copied: each copy would remove the file and close the descriptor again.
  CreatedFile file;
  ~RemoveOnExit() {
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ec;
    std::filesystem::remove(file.path, ec);
    ::close(file.fd);
  }
};

}  // namespace

std::string prompt_template(std::span<const std::string> recent_conversation, std::optional<std::string_view> initial_text) {
  std::string out = "# Tovan Prompt Editor\n\n# Your prompt:\n\n";
  if (initial_text && !initial_text->empty()) {
    out += std::string(*initial_text) + "\n";
  }
  if (!recent_conversation.empty()) {
    out += "# Recent conversation for context (newest first):\n\n";
    // The input is ordered oldest first, so it is walked backwards to match the heading.
    for (auto it = recent_conversation.rbegin(); it != recent_conversation.rend(); ++it) {
      out += *it + "\n";
    }
    out += "\n";
  }
  return out;
}

// Keeps what lies between the two headings, trimmed. If the prompt heading is gone, the whole text
// counts as the prompt. An untouched template without starting text leaves only blank lines and so
// gives an empty prompt.
std::string prompt_from_content(std::string_view content) {
  std::string_view kept = content;
  if (const auto at = content.find(kPromptHeading); at != std::string_view::npos) {
    kept = content.substr(at + kPromptHeading.size());
    if (const auto end = kept.find(kRecentHeading); end != std::string_view::npos) {
      kept = kept.substr(0, end);
    }
  }
  return std::string(base::trim_whitespace(kept));
}

Result<EditedPrompt> edit_prompt(std::string_view editor_command, std::span<const std::string> recent_conversation,
                                 std::optional<std::string_view> initial_text, const RunEditor& run_editor,
                                 const std::filesystem::path& folder) {
  TOVAN_TRY(auto created, create_prompt_file(folder));
  // Declared right after creation, so a failed write, editor run or read also removes the file.
  RemoveOnExit cleanup{created};
  TOVAN_TRY_VOID(write_all(cleanup.file.path, prompt_template(recent_conversation, initial_text)));
  TOVAN_TRY_VOID(run_editor(editor_command, cleanup.file.path));
  // Opened again by path, since many editors save by putting a new file in place of the old one,
  // which the first descriptor would not see.
  TOVAN_TRY(auto content, read_all(cleanup.file.path));
  EditedPrompt out;
  out.prompt = prompt_from_content(content);
  out.non_empty = !out.prompt.empty();
  return out;
}

}  // namespace tovan::cli_definition
