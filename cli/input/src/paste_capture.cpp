/*
 * Keeps long pastes out of the visible line: capture_paste stores the text under a short numbered
 * placeholder, and expand_paste_placeholders later puts the stored text back. Both share one
 * PasteStore, under an exclusive lock for adding and a shared lock for reading.
 */
#include "tovan/input/paste_capture.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "tovan/base/text.hpp"

namespace tovan::input {

namespace {

std::string normalise_line_breaks(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out += raw[i];
    }
  }
  return out;
}

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    (void)base::next_code_point(text, i);
    ++count;
  }
  return count;
}

}  // namespace

std::optional<std::string> paste_placeholder(std::string_view text, std::uint64_t number) {
  std::string_view body = text;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  // Line breaks at the end do not count: "a\nb\n\n" has 2 lines and gets a placeholder, while
  // "ls\n" has 1.
  const auto lines = static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) + 1;
  if (lines >= 2) return fmt::format("[Pasted {} lines #{}]", lines, number);
  const auto chars = characters(text);
  if (chars >= 400) return fmt::format("[Pasted {} chars #{}]", chars, number);
  return std::nullopt;
}

key_decoder::EditCommand capture_paste(PasteStore& store, std::string_view raw_text) {
  std::string text = normalise_line_breaks(raw_text);
  std::unique_lock guard(store.lock);
  auto placeholder = paste_placeholder(text, store.paste_count + 1);
  if (!placeholder) return {.kind = key_decoder::EditCommand::Kind::Insert, .text = std::move(text)};
  // A number is used up only when a placeholder is made, so short pastes leave no gaps in the
  // numbering.
  store.paste_count += 1;
  store.pastes.push_back({.placeholder = *placeholder, .text = std::move(text)});
  return {.kind = key_decoder::EditCommand::Kind::Insert, .text = std::move(*placeholder)};
}

std::string expand_paste_placeholders(std::string_view line, const PasteStore& store) {
  std::shared_lock guard(store.lock);
  if (store.pastes.empty()) return std::string(line);
  std::string out;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t best = std::string_view::npos;
    const PastedText* chosen = nullptr;
    for (const auto& paste : store.pastes) {
      const auto found = line.find(paste.placeholder, at);
      // The earliest placeholder from at on wins. npos is the largest value, so a paste that is
      // not found loses. Stored text is copied out without being searched, so a placeholder inside
      // it stays as it is.
      if (found < best) {
        best = found;
        chosen = &paste;
      }
    }
    if (!chosen) break;
    out.append(line.substr(at, best - at));
    out += chosen->text;
    at = best + chosen->placeholder.size();
  }
  if (at < line.size()) out.append(line.substr(at));
  return out;
}

}  // namespace tovan::input
