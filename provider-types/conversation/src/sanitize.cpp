/*
 * Cleans text from tool results and embedded resources by normalizing it to Unicode NFC and then
 * removing tag characters, which are invisible to a reader. Tool results are cleaned in place:
 * error messages, text items and resources, including base64 blobs that hold UTF-8 text. A
 * separate function renders a resource as cleaned text, with a short description standing in for
 * binary data. ICU does the normalization, and plain ASCII skips it because normalization and tag
 * removal cannot change it.
 */
#include "tovan/conversation/sanitize.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "tovan/base/base64.hpp"
#include "tovan/base/text.hpp"

namespace tovan::conversation {
namespace {

bool is_ascii(std::string_view text) {
  // The bytes must be unsigned: with a signed char, bytes from 0x80 up would be negative and pass
  // as ASCII.
  for (unsigned char c : text) {
    if (c >= 0x80) {
      return false;
    }
  }
  return true;
}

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
    // Advances i past one character. Ill-formed bytes give a negative c, which falls outside the
    // tag range, so they are copied unchanged.
    U8_NEXT(s, i, length, c);
    if (c >= 0xE0000 && c <= 0xE007F) {
      continue;
    }
    out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

std::string nfc_text(std::string_view text) {
  // Ill-formed text is returned as it is, because the conversion to UTF-16 would replace its bad
  // bytes with U+FFFD.
  if (is_ascii(text) || !base::is_valid_utf8(text)) {
    return std::string(text);
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) {
    return std::string(text);
  }
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString result = nfc->normalize(source, status);
  if (U_FAILURE(status)) {
    return std::string(text);
  }
  std::string out;
  result.toUTF8String(out);
  return out;
}

std::string sanitize_unicode_text(std::string_view text) {
  if (is_ascii(text)) {
    return std::string(text);
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) {
    // Tag removal does not depend on ICU's normalizer data, so it still happens when that cannot
    // be loaded.
    return strip_unicode_tags(text);
  }
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string normalized;
  // Validity is checked on the original bytes: the converted source already has U+FFFD in place of
  // bad bytes and could count as normalized.
  if (nfc->isNormalized(source, status) && U_SUCCESS(status) && base::is_valid_utf8(text)) {
    normalized.assign(text);
  } else {
    // ICU calls do nothing when handed a failed status, so an error from the check above must be
    // cleared first.
    status = U_ZERO_ERROR;
    icu::UnicodeString result = nfc->normalize(source, status);
    if (U_FAILURE(status)) {
      return strip_unicode_tags(text);
    }
    result.toUTF8String(normalized);
  }
  return strip_unicode_tags(normalized);
}

namespace {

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
    // For example, ZcyB holds e followed by a combining acute accent; cleaning composes them into
    // é, and the blob becomes w6k=.
    blob = base64_encode(cleaned);
  }
}

}  // namespace

void sanitize_content_text(ToolResult<CallToolResult>& result) {
  if (!result) {
    // A failed result has no content to walk, so its message is cleaned and the function returns.
    result.error().message = sanitize_unicode_text(result.error().message);
    return;
  }
  for (McpContent& item : result->content) {
    if (auto* text = std::get_if<TextContent>(&item)) {
      text->text = sanitize_unicode_text(text->text);
    } else if (auto* resource = std::get_if<EmbeddedResource>(&item)) {
      if (auto* t = std::get_if<TextResourceContents>(&resource->resource)) {
        t->text = sanitize_unicode_text(t->text);
      } else {
        // Relies on the resource being either text or blob; std::get would throw for a third kind.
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
  // The size is that of the decoded data, not of the base64 text: /w== without a type gives
  // "[Binary content (application/octet-stream) - 1 bytes]".
  return "[Binary content (" + blob.mime_type.value_or("application/octet-stream") + ") - " +
         std::to_string(decoded->size()) + " bytes]";
}

}  // namespace tovan::conversation
