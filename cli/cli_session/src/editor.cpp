/*
 * Lets the user change a conversation in an outside editor: the messages go as YAML into a
 * temporary file, the editor runs on it, and the file is read back and parsed. The caller gets the
 * whole edited list or an error; the messages passed in are not changed. Removal of the file is
 * tied to the scope, so it is tried on success and on failure alike.
 */
#include "tovan/cli_session/editor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tovan/base/text.hpp"
#include "tovan/conversation/message_yaml.hpp"
#include "tovan/os/random.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli_session {

// The first non-empty value wins: the setting, then VISUAL, then EDITOR. With an empty setting, no
// VISUAL and EDITOR set to "nano", the result is "nano".
std::string choose_editor_command(const EditorServices& services) {
  if (services.prompt_editor) {
    if (auto setting = services.prompt_editor(); setting && *setting && !(*setting)->empty()) {
      return **setting;
    }
  }
  for (const char* name : {"VISUAL", "EDITOR"}) {
    if (services.environment) {
      if (auto value = services.environment(name); value && !value->empty()) {
        return *value;
      }
    }
  }
  // The editor every Unix system has, as the session command's help promises.
  return "vi";
}

namespace {

// A new file ".tmpXXXXXX.yaml" in the temporary folder, never replacing another.
Result<std::filesystem::path> create_temp_file(const std::string& content) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto bytes = os::random_bytes(6);
    if (!bytes) {
      return fail("Failed to create the temporary file");
    }
    std::string name = ".tmp";
    for (auto b : *bytes) {
      name += kAlphabet[b % (sizeof kAlphabet - 1)];
    }
    name += ".yaml";
    const std::filesystem::path path = os::temp_folder() / name;
    // O_EXCL makes the open fail when the name is taken, so no existing file is overwritten. Mode
    // 0600 keeps other users from reading the conversation.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Only a taken name is worth another random one, for at most 16 attempts; other errors end
      // the search at once.
      if (errno == EEXIST) {
        continue;
      }
      return fail("Failed to create the temporary file " + path.string() + ": " + std::strerror(errno));
    }
    size_t written = 0;
    // One write may take fewer bytes than asked for, so the loop goes on from the count so far. An
    // interrupted call is repeated from the same place.
    while (written < content.size()) {
      const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        // Kept before close and remove, which may change errno.
        const std::string reason = std::strerror(errno);
        ::close(fd);
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return fail("Failed to write the temporary file " + path.string() + ": " + reason);
      }
      written += static_cast<size_t>(n);
    }
    ::close(fd);
    return path;
  }
  return fail("Failed to create the temporary file: no free name");
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return fail("Failed to read " + path.string() + ": " + std::strerror(errno));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return fail("Failed to read " + path.string());
  }
  if (!base::is_valid_utf8(text)) {
    return fail("stream did not contain valid UTF-8");
  }
  return text;
}

// The error code overload is needed because an exception leaving a destructor would end the
// program. Don't copy this object: the first copy destroyed would remove the file.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

}  // namespace

Result<std::vector<conversation::Message>> edit_messages_in_editor(const std::vector<conversation::Message>& messages,
                                                                   const EditorServices& services) {
  TOVAN_TRY(auto path, create_temp_file(conversation::messages_to_yaml(messages)));
  RemoveOnExit cleanup{path};

  const std::string command = choose_editor_command(services);
  if (auto ran = services.run_editor(command, path); !ran) {
    return std::unexpected(ran.error().context("failed to launch editor '" + command + "'"));
  }
  // The file is opened afresh by its path, so an editor that saves by putting a new file under the
  // same name works too. run_editor must not return before the user is done.
  TOVAN_TRY(auto text, read_file(path));
  auto edited = conversation::messages_from_yaml(text);
  if (!edited) {
    return std::unexpected(Error(edited.error().text()).context("invalid YAML \xE2\x80\x94 session unchanged"));
  }
  return std::move(*edited);
}

}  // namespace tovan::cli_session
