/*
 * Text helpers for the Telegram gateway: they cut a long reply into chunks, choose a file
 * extension from a MIME type and word the prompt that stands in for a voice message. They share no
 * state.
 */
#include "tovan/gateway/telegram_texts.hpp"

#include "tovan/base/text.hpp"

namespace tovan::gateway {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// Lengths are in bytes, not characters. Joining the chunks gives back the exact text, since the
// newline or space at a cut stays at the end of its chunk. Empty text gives one empty chunk.
std::vector<std::string> split_message(std::string_view text) {
  std::vector<std::string> chunks;
  if (text.size() <= kMaxMessageLength) {
    chunks.emplace_back(text);
    return chunks;
  }
  while (!text.empty()) {
    if (text.size() <= kMaxMessageLength) {
      chunks.emplace_back(text);
      break;
    }
    // Moved back so that a UTF-8 character stays whole: if text[limit] is the second byte of
    // three, limit drops by one and the character begins the next chunk.
    std::size_t limit = kMaxMessageLength;
    while (limit > 0 && is_continuation(text[limit])) --limit;
    const auto window = text.substr(0, limit);
    std::size_t end = limit;
    // The last newline is preferred even when a space lies further on; with neither, the cut stays
    // at limit.
    if (auto nl = window.rfind('\n'); nl != std::string_view::npos) {
      end = nl + 1;
    } else if (auto sp = window.rfind(' '); sp != std::string_view::npos) {
      end = sp + 1;
    }
    // A text of continuation bytes alone has no boundary; cut it at the limit then.
    if (end == 0) end = kMaxMessageLength;
    chunks.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return chunks;
}

std::string voice_file_extension(const std::optional<std::string>& mime_type) {
  if (!mime_type) return "ogg";
  // Parameters and letter case are dropped, so "Audio/MPEG; rate=8000" is read as "audio/mpeg" and
  // gives "mp3".
  std::string type(base::trim_whitespace(std::string_view(*mime_type).substr(0, mime_type->find(';')), base::Whitespace::ascii));
  for (auto& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::string_view prefix = "audio/";
  if (type.rfind(prefix, 0) != 0) return "ogg";
  const std::string sub = type.substr(prefix.size());
  if (sub == "mpeg") return "mp3";
  if (sub == "mp4" || sub == "x-m4a") return "m4a";
  if (sub == "ogg") return "ogg";
  if (sub == "wav" || sub == "x-wav" || sub == "vnd.wave") return "wav";
  if (sub.empty()) return "";
  // Other subtypes pass through if they fit a file name: "flac" stays "flac", while one with a dot
  // or slash becomes "ogg".
  if (sub.size() > 16 || !ascii_alnum(sub[0])) return "ogg";
  for (char c : sub) {
    if (!ascii_alnum(c) && c != '-' && c != '_') return "ogg";
  }
  return sub;
}

std::string voice_message_prompt(std::optional<std::int32_t> duration, std::string_view path,
                                 const std::optional<std::string>& mime_type) {
  std::string out = "The user sent a voice message";
  if (duration) out += " (duration: " + std::to_string(*duration) + "s)";
  out += ". The audio file is saved at: ";
  out += path;
  if (mime_type) out += " The file format is " + *mime_type + ".";
  out +=
      "\n\nPlease transcribe this audio file using available command-line tools (e.g. whisper, ffmpeg, sox, or any "
      "STT utility you can find on this system) and then respond to what the user said. If no transcription tool is "
      "available, let the user know and ask them to type their message instead.";
  return out;
}

}  // namespace tovan::gateway
