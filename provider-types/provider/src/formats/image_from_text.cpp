/*
 * Looks through a text for the first word that names an existing .png, .jpg or .jpeg file and
 * returns that file's content in base64. Words that name no regular file are passed over, but the
 * first one that does settles the result: if it is too large or has other content, later words are
 * not tried.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tovan/base/base64.hpp"
#include "tovan/provider/formats/openai.hpp"

namespace tovan::provider::formats::openai {

namespace {
constexpr std::uintmax_t kMaxImageBytes = 20 * 1024 * 1024;

// Only `s` is folded to lower case, so `suffix` must already be in lower case.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  }
  return true;
}
}  // namespace

std::optional<conversation::ImageContent> image_from_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    std::string_view word = text.substr(i, j - i);
    i = j;
    while (!word.empty() && std::string_view("\"'`([<").find(word.front()) != std::string_view::npos) word.remove_prefix(1);
    while (!word.empty() && std::string_view("\"'`)]>,;:!?").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    // Surrounding quotes, brackets and punctuation are gone by now: `(shot.PNG),` has become
    // `shot.PNG` and passes this test.
    const bool png = ends_with_ci(word, ".png");
    if (!png && !ends_with_ci(word, ".jpg") && !ends_with_ci(word, ".jpeg")) continue;
    std::error_code ec;
    const std::filesystem::path path{std::string(word)};
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // On failure file_size returns the largest uintmax_t, so either half of the test refuses the
    // file. A file of exactly 20971520 bytes still passes.
    if (std::filesystem::file_size(path, ec) > kMaxImageBytes || ec) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    // The content decides the type, not the name.
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return conversation::ImageContent{base64_encode(bytes), "image/png"};
    if (bytes.starts_with("\xFF\xD8\xFF")) return conversation::ImageContent{base64_encode(bytes), "image/jpeg"};
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tovan::provider::formats::openai
