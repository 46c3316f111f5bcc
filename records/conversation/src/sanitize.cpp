#include "tovan/conversation/sanitize.hpp"

#include <tovan/unicode/normalization.hpp>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "tovan/base/base64.hpp"
#include "tovan/base/text.hpp"

namespace tovan::conversation {
namespace {

bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  for (std::uint64_t word = 0; i + 8 <= text.size(); i += 8) {
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// Tag characters are encoded F3 A0 80..81 xx.
bool has_unicode_tags(std::string_view text) { return text.find("\xF3\xA0") != std::string_view::npos; }

}  // namespace

std::string strip_unicode_tags(std::string_view text) {
  // Tag characters are encoded F3 A0 80..81 xx; only texts holding F3 A0 need a copy.
  if (text.find("\xF3\xA0") == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c >= 0xE0000 && c <= 0xE007F) {
      continue;
    }
    out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

std::string strip_taken_tags(std::string text) {
  if (!has_unicode_tags(text)) return text;
  return strip_unicode_tags(text);
}

std::string nfc_text(std::string_view text) {
  if (is_ascii(text) || !base::is_valid_utf8(text)) {
    return std::string(text);
  }
  std::optional<std::string> normalized = unicode::to_nfc(text);
  return normalized ? std::move(*normalized) : std::string(text);
}

namespace {

// NFC of each well-formed stretch; a byte that is no UTF-8 stays as it is, for the JSON
// writer to replace when it writes the text.
std::string nfc_between_bad_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    for (std::size_t len = 0; i < text.size() && (len = base::utf8_sequence_length(text, i)) != 0; i += len) {
    }
    if (i > start) out += nfc_text(text.substr(start, i - start));
    if (i < text.size()) out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

std::string sanitize_unicode_text(std::string_view text) {
  if (is_ascii(text)) {
    return std::string(text);
  }
  if (!base::is_valid_utf8(text)) {
    return strip_unicode_tags(nfc_between_bad_bytes(text));
  }
  if (unicode::is_nfc(text).value_or(false)) {
    return strip_unicode_tags(text);
  }
  const std::optional<std::string> normalized = unicode::to_nfc(text);
  return strip_unicode_tags(normalized ? std::string_view(*normalized) : text);
}

std::string sanitize_taken_text(std::string text) {
  if (is_ascii(text)) return text;
  if (base::is_valid_utf8(text) && !has_unicode_tags(text) && unicode::is_nfc(text).value_or(false)) return text;
  return sanitize_unicode_text(text);
}

namespace {

// A text that cleaning leaves as it is (a tool's output, most of a history) is not copied.
void sanitize_in_place(std::string& text) { text = sanitize_taken_text(std::move(text)); }

// The blob cleaned as text: kept byte for byte unless it decodes to UTF-8 text that
// cleaning changes; a blob that does not decode is cleaned as a text.
void sanitize_blob(std::string& blob) {
  auto decoded = base64_decode(blob);
  if (!decoded) {
    blob = sanitize_unicode_text(blob);
    return;
  }
  if (!base::is_valid_utf8(*decoded)) {
    return;
  }
  std::string cleaned = sanitize_unicode_text(*decoded);
  if (cleaned != *decoded) {
    blob = base64_encode(cleaned);
  }
}

}  // namespace

void sanitize_content_text(ToolResult<CallToolResult>& result) {
  if (!result) {
    sanitize_in_place(result.error().message);
    return;
  }
  for (McpContent& item : result->content) {
    if (auto* text = std::get_if<TextContent>(&item)) {
      sanitize_in_place(text->text);
    } else if (auto* resource = std::get_if<EmbeddedResource>(&item)) {
      if (auto* t = std::get_if<TextResourceContents>(&resource->resource)) {
        sanitize_in_place(t->text);
      } else {
        sanitize_blob(std::get<BlobResourceContents>(resource->resource).blob);
      }
    }
  }
}

ToolResult<CallToolResult> sanitized_content_text(ToolResult<CallToolResult> result) {
  sanitize_content_text(result);
  return result;
}

std::string resource_to_text(const EmbeddedResource& resource) {
  if (const auto* t = std::get_if<TextResourceContents>(&resource.resource)) {
    return sanitize_unicode_text(t->text);
  }
  const auto& blob = std::get<BlobResourceContents>(resource.resource);
  auto decoded = base64_decode(blob.blob);
  if (!decoded) {
    return sanitize_unicode_text(blob.blob);
  }
  if (base::is_valid_utf8(*decoded)) {
    return sanitize_unicode_text(*decoded);
  }
  return "[Binary content (" + blob.mime_type.value_or("application/octet-stream") + ") - " +
         std::to_string(decoded->size()) + " bytes]";
}

}  // namespace tovan::conversation
