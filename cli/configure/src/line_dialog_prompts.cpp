#include <charconv>
#include <istream>
#include <ostream>

#include <tovan/base/text.hpp>
#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/configure/item_filter.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/style.hpp>
#include "tovan/base/try.hpp"

namespace tovan::configure {
namespace {

using output::err_style;
using output::Style;

// A line of standard input with its line break removed; the end of input cancels.
Result<std::string> read_line() {
  std::string line;
  if (!std::getline(*output::console().in, line)) return std::unexpected(interrupted_error());
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Result<void> written(std::ostream& err) {
  err.flush();
  if (!err) return std::unexpected(Error("Failed to write to the terminal"));
  return {};
}

std::optional<std::size_t> position(std::string_view text, std::size_t count) {
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > count) return std::nullopt;
  return n - 1;
}

std::vector<std::string> labels_of(const std::vector<ChoiceItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.label);
  return out;
}

void draw_items(std::ostream& err, const std::vector<ChoiceItem>& items, const std::vector<std::size_t>& shown,
                std::size_t highlighted, const std::vector<bool>* ticked, std::optional<std::size_t> max_rows) {
  const std::size_t rows = max_rows ? std::min(*max_rows, shown.size()) : shown.size();
  for (std::size_t row = 0; row < rows; ++row) {
    const ChoiceItem& item = items[shown[row]];
    err << (row == highlighted ? err_style("›", Style::Cyan) : std::string(" ")) << ' ';
    if (ticked) err << ((*ticked)[shown[row]] ? "[x] " : "[ ] ");
    err << (row + 1) << ". " << item.label;
    if (row == highlighted && !item.hint.empty()) err << ' ' << err_style(item.hint, Style::Dim);
    err << '\n';
  }
  if (rows < shown.size()) err << err_style("  … " + std::to_string(shown.size() - rows) + " more", Style::Dim) << '\n';
}

class LineSpinner final : public Spinner {
public:
  void stop(std::string_view text) override { *output::console().err << "◇ " << text << '\n'; }
};

class LineDialogPrompts final : public DialogPrompts {
public:
  Result<void> intro(std::string_view title) override { return line("┌ ", title); }
  Result<void> outro(std::string_view text) override { return line("└ ", text); }
  Result<void> info(std::string_view text) override { return line("● ", text); }
  Result<void> warning(std::string_view text) override { return line("▲ ", text); }
  Result<void> error(std::string_view text) override { return line("■ ", text); }
  Result<void> success(std::string_view text) override { return line("◆ ", text); }

  Result<std::string> select(const SelectPrompt& prompt) override {
    if (prompt.items.empty()) return std::unexpected(Error(std::string(kNoItems)));
    auto& err = *output::console().err;
    std::vector<std::size_t> shown = filter_items(labels_of(prompt.items), "");
    std::size_t highlighted = 0;
    if (prompt.initial) {
      for (std::size_t i = 0; i < prompt.items.size(); ++i) {
        if (prompt.items[i].value == *prompt.initial) {
          highlighted = i;
          break;
        }
      }
    }
    while (true) {
      err << err_style("?", Style::Cyan) << ' ' << prompt.title << '\n';
      draw_items(err, prompt.items, shown, highlighted, nullptr, prompt.max_rows);
      err << err_style(prompt.filter ? "Number, or text to search" : "Number", Style::Dim) << ": ";
      err.flush();
      TOVAN_TRY(auto answer, read_line());
      const std::string_view typed = base::trim_whitespace(answer);
      if (typed.empty()) {
        if (shown.empty()) {
          err << "No items\n";
          continue;
        }
        return prompt.items[shown[highlighted]].value;
      }
      if (auto at = position(typed, shown.size())) return prompt.items[shown[*at]].value;
      if (prompt.filter) {
        shown = filter_items(labels_of(prompt.items), typed);
        highlighted = 0;
      }
    }
  }

  Result<std::vector<std::string>> multi_select(const MultiSelectPrompt& prompt) override {
    if (prompt.items.empty()) return std::unexpected(Error(std::string(kNoItems)));
    auto& err = *output::console().err;
    std::vector<bool> ticked(prompt.items.size(), false);
    for (std::size_t i = 0; i < prompt.items.size(); ++i) {
      for (const auto& value : prompt.initial) ticked[i] = ticked[i] || prompt.items[i].value == value;
    }
    std::vector<std::size_t> shown = filter_items(labels_of(prompt.items), "");
    while (true) {
      err << err_style("?", Style::Cyan) << ' ' << prompt.title << '\n';
      draw_items(err, prompt.items, shown, 0, &ticked, std::nullopt);
      err << err_style("Numbers to tick or untick, Enter to submit", Style::Dim) << ": ";
      err.flush();
      TOVAN_TRY(auto answer, read_line());
      const std::string_view typed = base::trim_whitespace(answer);
      if (typed.empty()) {
        std::vector<std::string> values;
        for (std::size_t i = 0; i < prompt.items.size(); ++i) {
          if (ticked[i]) values.push_back(prompt.items[i].value);
        }
        if (values.empty() && prompt.required) {
          err << "Input required\n";
          continue;
        }
        return values;
      }
      bool all_numbers = true;
      std::vector<std::size_t> toggles;
      for (std::size_t i = 0; i < typed.size();) {
        while (i < typed.size() && (typed[i] == ' ' || typed[i] == ',')) ++i;
        std::size_t end = i;
        while (end < typed.size() && typed[end] != ' ' && typed[end] != ',') ++end;
        if (end == i) break;
        auto at = position(typed.substr(i, end - i), shown.size());
        if (!at) all_numbers = false;
        else toggles.push_back(shown[*at]);
        i = end;
      }
      if (all_numbers) {
        for (std::size_t i : toggles) ticked[i] = !ticked[i];
      } else if (prompt.filter) {
        shown = filter_items(labels_of(prompt.items), typed);
      }
    }
  }

  Result<std::string> text(const TextPrompt& prompt) override {
    auto& err = *output::console().err;
    const std::optional<std::string> placeholder =
        prompt.placeholder ? prompt.placeholder
                           : (prompt.default_answer ? std::optional(*prompt.default_answer + " (default)") : std::nullopt);
    while (true) {
      err << err_style("?", Style::Cyan) << ' ' << prompt.title;
      if (placeholder) err << ' ' << err_style(*placeholder, Style::Dim);
      err << "\n> ";
      err.flush();
      TOVAN_TRY(auto answer, read_line());
      if (answer.empty()) {
        if (prompt.default_answer) return *prompt.default_answer;
        if (prompt.required) {
          err << "Input required\n";
          continue;
        }
      }
      if (prompt.validate) {
        if (auto message = prompt.validate(answer)) {
          err << *message << '\n';
          continue;
        }
      }
      return std::move(answer);
    }
  }

  Result<std::string> masked(std::string_view title) override {
    auto& err = *output::console().err;
    err << err_style("?", Style::Cyan) << ' ' << title << "\n> ";
    err.flush();
    return read_line();
  }

  Result<bool> confirm(std::string_view title, bool initial_yes) override {
    auto& err = *output::console().err;
    while (true) {
      err << err_style("?", Style::Cyan) << ' ' << title << ' '
          << err_style(initial_yes ? "(Y/n)" : "(y/N)", Style::Dim) << ' ';
      err.flush();
      TOVAN_TRY(auto answer, read_line());
      const std::string a = base::ascii_lower(base::trim_whitespace(answer));
      if (a.empty()) return initial_yes;
      if (a == "y" || a == "yes") return true;
      if (a == "n" || a == "no") return false;
    }
  }

  std::unique_ptr<Spinner> spinner(std::string_view text) override {
    *output::console().err << "◒ " << text << '\n';
    return std::make_unique<LineSpinner>();
  }

private:
  static Result<void> line(std::string_view marker, std::string_view text) {
    auto& err = *output::console().err;
    err << marker << text << '\n';
    return written(err);
  }
};

}  // namespace

Error interrupted_error() { return Error(std::string(kInterrupted)); }
bool is_interrupted(const Error& error) { return error.message() == kInterrupted; }

std::unique_ptr<DialogPrompts> line_dialog_prompts() { return std::make_unique<LineDialogPrompts>(); }

}  // namespace tovan::configure
