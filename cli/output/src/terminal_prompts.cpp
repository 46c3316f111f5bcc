/*
 * Asks the user to confirm or to choose from a list. terminal_prompts picks the variant:
 * KeyPrompts hands the work to a KeyTerminal when input is a terminal, and LinePrompts otherwise
 * reads typed lines from the console's input. LinePrompts writes its questions to the error
 * stream, which keeps them out of piped output, and asks again until an answer is valid or input
 * ends. Both variants number entries from zero in what they return.
 */
#include "tovan/output/terminal_prompts.hpp"

#include <charconv>
#include <istream>
#include <ostream>

#include "tovan/base/text.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/key_prompts.hpp"
#include "tovan/output/style.hpp"
#include "tovan/base/try.hpp"

namespace tovan::output {
namespace {

std::expected<std::string, PromptError> read_answer() {
  std::string line;
  if (!std::getline(*console().in, line)) {
    // End of input has to be an error: the prompt loops ask again after a bad answer and would
    // otherwise never stop. The flag is true here and false for an empty list, so callers can tell
    // the two apart.
    return std::unexpected(PromptError{true, "Interrupted"});
  }
  return std::string(base::trim_whitespace(line));
}

}  // namespace

std::expected<bool, PromptError> LinePrompts::confirm(std::string_view question, bool default_yes) {
  auto& err = *console().err;
  while (true) {
    err << err_style("?", Style::Cyan) << ' ' << question << ' ' << err_style(default_yes ? "(Y/n)" : "(y/N)", Style::Dim)
        << ' ';
    err.flush();
    // Returns the error to the caller when no line could be read, which is the way out of this
    // loop without an answer.
    TOVAN_TRY(auto answer, read_answer());
    const std::string a = base::ascii_lower(answer);
    // Enter alone, or blanks alone since the answer is trimmed, takes the default. Anything but y,
    // yes, n or no, in either case, repeats the question.
    if (a.empty()) return default_yes;
    if (a == "y" || a == "yes") return true;
    if (a == "n" || a == "no") return false;
  }
}

std::expected<std::size_t, PromptError> LinePrompts::select(std::string_view label,
                                                            const std::vector<ChoiceEntry>& entries,
                                                            std::size_t initial) {
  auto& err = *console().err;
  // Refused before anything is printed, since no answer could be valid.
  if (entries.empty()) return std::unexpected(PromptError{false, "No items to choose from"});
  err << err_style("?", Style::Cyan) << ' ' << label << '\n';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    err << (i == initial ? err_style("›", Style::Cyan) : std::string(" ")) << ' ' << (i + 1) << ". "
        << entries[i].label;
    if (!entries[i].hint.empty()) err << ' ' << err_style(entries[i].hint, Style::Dim);
    err << '\n';
  }
  while (true) {
    // Entries are shown counting from 1, so an `initial` of 0 is offered as [1].
    err << err_style("Choose", Style::Dim) << " [" << (initial + 1) << "]: ";
    err.flush();
    TOVAN_TRY(auto answer, read_answer());
    if (answer.empty()) return initial;
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), n);
    // The whole answer must be a number in range: "2" returns index 1, while "2x", "0" and a
    // number too large to hold ask again. Requiring n >= 1 also keeps n - 1 from wrapping around.
    if (ec == std::errc() && end == answer.data() + answer.size() && n >= 1 && n <= entries.size()) return n - 1;
  }
}

// Takes numbers separated by spaces, commas or tabs and returns their indices in ascending order
// without duplicates: "3, 1 3" gives 0 and 2. An empty answer is valid and gives an empty list.
std::expected<std::vector<std::size_t>, PromptError> LinePrompts::multi_select(
    std::string_view label, const std::vector<ChoiceEntry>& entries) {
  auto& err = *console().err;
  err << err_style("?", Style::Cyan) << ' ' << label << '\n';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    err << "  " << (i + 1) << ". " << entries[i].label;
    if (!entries[i].hint.empty()) err << ' ' << err_style(entries[i].hint, Style::Dim);
    err << '\n';
  }
  while (true) {
    err << err_style("Choose (numbers, empty for none)", Style::Dim) << ": ";
    err.flush();
    TOVAN_TRY(auto answer, read_answer());
    // Made afresh for each attempt, so the numbers accepted before a mistake do not carry over
    // into the next answer. Marking entries here is also what sorts and removes duplicates.
    std::vector<bool> chosen(entries.size(), false);
    bool valid = true;
    std::size_t i = 0;
    const std::string& a = answer;
    while (i < a.size() && valid) {
      if (a[i] == ' ' || a[i] == ',' || a[i] == '\t') {
        ++i;
        continue;
      }
      std::size_t n = 0;
      auto [end, ec] = std::from_chars(a.data() + i, a.data() + a.size(), n);
      // One bad number rejects the whole answer. In "1x" the 1 is accepted, but the next pass
      // starts at "x" and fails.
      if (ec != std::errc() || n < 1 || n > entries.size()) {
        valid = false;
        break;
      }
      chosen[n - 1] = true;
      // Continues right after the digits just read.
      i = static_cast<std::size_t>(end - a.data());
    }
    if (!valid) continue;
    std::vector<std::size_t> picked;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
      if (chosen[k]) picked.push_back(k);
    }
    return picked;
  }
}

namespace {

// Keeps the order of the entries, so a row's index is also the index of its entry.
std::vector<keys::ListRow> rows_of(const std::vector<ChoiceEntry>& entries) {
  std::vector<keys::ListRow> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) rows.push_back({e.label, e.hint});
  return rows;
}

keys::KeyTerminal standard_terminal() { return keys::KeyTerminal(0, 2); }

}  // namespace

std::expected<bool, PromptError> KeyPrompts::confirm(std::string_view question, bool default_yes) {
  return standard_terminal().confirm(question, default_yes);
}

std::expected<std::size_t, PromptError> KeyPrompts::select(std::string_view label,
                                                           const std::vector<ChoiceEntry>& entries,
                                                           std::size_t initial) {
  if (entries.empty()) return std::unexpected(PromptError{false, "No items to choose from"});
  TOVAN_TRY(auto chosen, standard_terminal().list({.title = std::string(label), .rows = rows_of(entries), .initial = initial}));
  // Relies on a successful single choice holding at least one row.
  return chosen.front();
}

std::expected<std::vector<std::size_t>, PromptError> KeyPrompts::multi_select(std::string_view label,
                                                                          const std::vector<ChoiceEntry>& entries) {
  // With nothing to pick, the result is an empty selection and no list is shown.
  if (entries.empty()) return std::vector<std::size_t>{};
  return standard_terminal().list({.title = std::string(label), .rows = rows_of(entries), .multi = true});
}

std::unique_ptr<TerminalPrompts> terminal_prompts() {
  // Reading single keys needs a terminal on the input side; piped input is answered line by line.
  if (console().in_is_tty) return std::make_unique<KeyPrompts>();
  return std::make_unique<LinePrompts>();
}

}  // namespace tovan::output
