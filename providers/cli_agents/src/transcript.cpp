/*
 * Flattens a conversation into one plain-text prompt that ends in "Assistant: ", which leaves the
 * next words to the agent. The Codex form also stores images as files and hands them over along
 * with the text; ImageFiles deletes them when it is destroyed, so it has to be kept until the
 * program has read them. The Cursor form is text alone and leaves images out.
 */
#include "tovan/cli_agents/transcript.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tovan/base/base64.hpp"
#include "tovan/base/try.hpp"
#include "tovan/cli_agents/cli_common.hpp"
#include "tovan/os/random.hpp"
#include "tovan/provider/json.hpp"

namespace tovan::cli_agents {
namespace {

using conversation::Message;
using provider::ProviderError;

const char* role_prefix(const Message& m) { return m.role == conversation::Role::User ? "Human: " : "Assistant: "; }

// Gives six characters for a file name, each picked by byte modulo 62: byte 65 gives 65 % 62 = 3,
// which is 'D'. If no random bytes can be had, std::rand fills in. The name may already be taken;
// write_image deals with that.
std::string random_name_part() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto bytes = os::random_bytes(6);
  std::string out;
  for (std::size_t i = 0; i < 6; ++i) {
    const auto b = bytes ? (*bytes)[i] : static_cast<std::uint8_t>(std::rand());
    out += kAlphabet[b % 62];
  }
  return out;
}

// Decoding and the type check come before the file is made, so their failures leave nothing on
// disk. On success the caller takes over deleting the file.
std::expected<std::filesystem::path, ProviderError> write_image(const conversation::ImageContent& image,
                                                                const std::filesystem::path& folder) {
  auto bytes = base64_decode(image.data);
  if (!bytes) return std::unexpected(ProviderError::request_failed("Failed to decode image: " + bytes.error().message()));
  std::string ext;
  if (image.mime_type == "image/jpeg") {
    ext = "jpg";
  } else if (image.mime_type == "image/png") {
    ext = "png";
  } else {
    return std::unexpected(ProviderError::request_failed("Unsupported image MIME type for Codex: " + image.mime_type));
  }
  for (int attempt = 0; attempt < 65536; ++attempt) {
    auto path = folder / (".tmp" + random_name_part() + "." + ext);
    // O_EXCL makes the call fail if the name exists, so no existing file is overwritten; that case
    // alone is retried with a new name. Mode 0600 keeps other users out.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(ProviderError::request_failed(std::string("Failed to create temp file: ") + std::strerror(errno)));
    }
    std::string_view rest = *bytes;
    while (!rest.empty()) {
      // write may take fewer bytes than offered, so the loop goes on with the rest. A return of 0
      // counts as an I/O error, or the loop might never end.
      const auto n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) {
        // The error number is saved first because close and remove may change errno.
        const int e = n < 0 ? errno : EIO;
        ::close(fd);
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return std::unexpected(ProviderError::request_failed(std::string("Failed to write image: ") + std::strerror(e)));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return path;
  }
  return std::unexpected(ProviderError::request_failed("Failed to create temp file: too many temporary files exist"));
}

}  // namespace

// The files held so far are deleted before the new ones are taken over. The source list is cleared
// explicitly so that its destructor can't delete files that now belong here, and the self check
// keeps an object from deleting its own files.
ImageFiles& ImageFiles::operator=(ImageFiles&& o) noexcept {
  if (this != &o) {
    remove_all();
    paths_ = std::move(o.paths_);
    o.paths_.clear();
  }
  return *this;
}

ImageFiles::~ImageFiles() { remove_all(); }

void ImageFiles::remove_all() {
  for (const auto& p : paths_) {
    // The error_code form does not throw, which matters because this runs from the destructor. A
    // file that is already gone is no problem.
    std::error_code ec;
    std::filesystem::remove(p, ec);
  }
  paths_.clear();
}

// A user message "hi" without a system text gives "Human: hi", an empty line and "Assistant: ". If
// one image fails, the whole prompt is given up, and the images written before it are removed
// along with out.
std::expected<CodexPrompt, ProviderError> build_codex_prompt(std::string_view system, const std::vector<Message>& messages,
                                                             const std::filesystem::path& images_folder) {
  CodexPrompt out;
  if (auto s = strip_extensions_section(system); !s.empty()) out.text = s + "\n\n";
  for (const auto& m : messages) {
    if (!m.metadata.agent_visible) continue;
    out.text += role_prefix(m);
    for (const auto& item : m.content) {
      if (const auto* t = std::get_if<conversation::TextContent>(&item)) {
        out.text += t->text + "\n";
      } else if (const auto* img = std::get_if<conversation::ImageContent>(&item)) {
        TOVAN_TRY(auto written, write_image(*img, images_folder));
        out.images.add(std::move(written));
      } else if (const auto* req = std::get_if<conversation::ToolRequest>(&item)) {
        if (req->tool_call) out.text += "[tool_use: " + req->tool_call->name + " id=" + req->id + "]\n";
      } else if (const auto* res = std::get_if<conversation::ToolResponse>(&item)) {
        if (res->tool_result) out.text += "[tool_result id=" + res->id + "] " + result_texts(*res->tool_result) + "\n";
      }
    }
    out.text += "\n";
  }
  out.text += "Assistant: ";
  return out;
}

std::string build_cursor_prompt(std::string_view system, const std::vector<Message>& messages) {
  std::string out = strip_extensions_section(system) + "\n\n";
  for (const auto& m : messages) {
    out += role_prefix(m);
    for (const auto& item : m.content) {
      if (const auto* t = std::get_if<conversation::TextContent>(&item)) {
        out += t->text + "\n";
      } else if (const auto* req = std::get_if<conversation::ToolRequest>(&item)) {
        if (!req->tool_call) continue;
        const auto& args = req->tool_call->arguments;
        // Arguments {"command":"ls"} appear as Some({"command":"ls"}), and a call without
        // arguments shows None.
        out += "Tool Use: " + req->tool_call->name + " with args: " +
               (args ? "Some(" + provider::compact(*args) + ")" : std::string("None")) + "\n";
      } else if (const auto* res = std::get_if<conversation::ToolResponse>(&item)) {
        if (res->tool_result) out += "Tool Result: " + result_texts(*res->tool_result) + "\n";
      }
    }
    out += "\n";
  }
  out += "Assistant: ";
  return out;
}

}  // namespace tovan::cli_agents
