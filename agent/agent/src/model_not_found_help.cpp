/*
 * Detects provider errors that look like a refused model and adds the list of usable models to
 * their text. The text is scanned line by line, and each line is walked once, noting where status
 * codes and the word "model" stand. Only a match leads to the provider being asked for its models.
 */
#include "model_not_found_help.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tovan::agent {

namespace {

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Needs i <= line.size(), since the subtraction is unsigned. Letters are lowered by hand for ASCII
// only, so the locale plays no part.
bool model_at(std::string_view line, std::size_t i) {
  static constexpr std::string_view kWord = "model";
  if (line.size() - i < kWord.size()) return false;
  for (std::size_t k = 0; k < kWord.size(); ++k) {
    const char c = line[i + k];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kWord[k]) return false;
  }
  return true;
}

// The neighbours must not be word characters: "(404)" matches, while "4041" and "v404" do not.
bool status_at(std::string_view line, std::size_t i) {
  return line.size() - i >= 3 && line[i] == '4' && is_digit(line[i + 1]) && is_digit(line[i + 2]) &&
         (i == 0 || !is_word(line[i - 1])) && (i + 3 == line.size() || !is_word(line[i + 3]));
}

bool line_mentions_model_refusal(std::string_view line) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t first_status_end = kNone, last_status = kNone, first_model_end = kNone, last_model = kNone;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (status_at(line, i)) {
      first_status_end = std::min(first_status_end, i + 3);
      last_status = i;
    }
    if (model_at(line, i)) {
      first_model_end = std::min(first_model_end, i + 5);
      last_model = i;
    }
  }
  if (last_status == kNone || last_model == kNone) return false;
  // Comparing the earliest end of one with the latest start of the other covers every pair in both
  // orders. For "404 model x" the status ends at 3 and the word starts at 4, so 3 <= 4 holds.
  return first_status_end <= last_model || first_model_end <= last_status;
}

}  // namespace

bool mentions_model_refusal(std::string_view text) {
  std::size_t start = 0;
  // After a trailing line break start equals text.size(), which substr still accepts and which
  // gives an empty line; "\r\n" likewise gives an empty line between its two characters.
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if (line_mentions_model_refusal(line)) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

provider::Task<provider::ProviderError> enhance_model_not_found_error(provider::ProviderError error,
                                                                      provider::ProviderPtr provider, bool toolshim) {
  if (error.kind != provider::ProviderErrorKind::RequestFailed || !mentions_model_refusal(error.details)) {
    co_return error;
  }
  auto models = co_await provider->fetch_model_capabilities(toolshim);
  // The listing is help only: its own failure leaves the original error as it was.
  if (!models || models->empty()) co_return error;
  co_return provider::ProviderError::request_failed(
      fmt::format("{}. Available models for this provider: {}", error.details, fmt::join(*models, ", ")));
}

}  // namespace tovan::agent
