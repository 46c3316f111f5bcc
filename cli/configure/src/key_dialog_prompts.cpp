#include <unistd.h>

#include <ostream>

#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/configure/item_filter.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/key_prompts.hpp>
#include <tovan/output/style.hpp>

namespace tovan::configure {
namespace {

using output::err_style;
using output::Style;
namespace keys = output::keys;

Error failure_of(const output::PromptError& e) { return e.interrupted ? interrupted_error() : Error(e.message); }

std::vector<keys::ListRow> rows_of(const std::vector<ChoiceItem>& items) {
  std::vector<keys::ListRow> rows;
  rows.reserve(items.size());
  for (const auto& item : items) rows.push_back({item.label, item.hint});
  return rows;
}

std::function<std::vector<std::size_t>(std::string_view)> filter_of(const std::vector<ChoiceItem>& items, bool on) {
  if (!on) return nullptr;
  std::vector<std::string> labels;
  labels.reserve(items.size());
  for (const auto& item : items) labels.push_back(item.label);
  return [labels = std::move(labels)](std::string_view typed) { return filter_items(labels, typed); };
}

class KeySpinner final : public Spinner {
public:
  void stop(std::string_view text) override {
    auto& err = *output::console().err;
    // The spinner's line is the last one drawn; its closing text takes its place.
    err << "\x1b[1A\r\x1b[2K" << err_style("◇", Style::Green) << "  " << text << '\n';
    err.flush();
  }
};

class KeyDialogPrompts final : public DialogPrompts {
public:
  Result<void> intro(std::string_view title) override { return line(err_style("┌", Style::Dim), title); }
  Result<void> outro(std::string_view text) override {
    auto& err = *output::console().err;
    err << err_style("│", Style::Dim) << '\n';
    return line(err_style("└", Style::Dim), text);
  }
  Result<void> info(std::string_view text) override { return line(err_style("●", Style::Cyan), text); }
  Result<void> warning(std::string_view text) override { return line(err_style("▲", Style::Yellow), text); }
  Result<void> error(std::string_view text) override { return line(err_style("■", Style::Red), text); }
  Result<void> success(std::string_view text) override { return line(err_style("◆", Style::Green), text); }

  Result<std::string> select(const SelectPrompt& prompt) override {
    if (prompt.items.empty()) return std::unexpected(Error(std::string(kNoItems)));
    std::size_t initial = 0;
    if (prompt.initial) {
      for (std::size_t i = 0; i < prompt.items.size(); ++i) {
        if (prompt.items[i].value == *prompt.initial) {
          initial = i;
          break;
        }
      }
    }
    auto chosen = terminal().list({.title = prompt.title,
                                   .rows = rows_of(prompt.items),
                                   .initial = initial,
                                   .filter = filter_of(prompt.items, prompt.filter),
                                   .max_rows = prompt.max_rows});
    if (!chosen) return std::unexpected(failure_of(chosen.error()));
    return prompt.items[chosen->front()].value;
  }

  Result<std::vector<std::string>> multi_select(const MultiSelectPrompt& prompt) override {
    if (prompt.items.empty()) return std::unexpected(Error(std::string(kNoItems)));
    std::vector<std::size_t> ticked;
    for (std::size_t i = 0; i < prompt.items.size(); ++i) {
      for (const auto& value : prompt.initial) {
        if (prompt.items[i].value == value) {
          ticked.push_back(i);
          break;
        }
      }
    }
    auto chosen = terminal().list({.title = prompt.title,
                                   .rows = rows_of(prompt.items),
                                   .multi = true,
                                   .ticked = std::move(ticked),
                                   .required = prompt.required,
                                   .filter = filter_of(prompt.items, prompt.filter)});
    if (!chosen) return std::unexpected(failure_of(chosen.error()));
    std::vector<std::string> values;
    for (std::size_t i : *chosen) values.push_back(prompt.items[i].value);
    return values;
  }

  Result<std::string> text(const TextPrompt& prompt) override {
    auto answer = terminal().text({.title = prompt.title,
                                   .placeholder = prompt.placeholder,
                                   .default_answer = prompt.default_answer,
                                   .required = prompt.required,
                                   .mask = std::nullopt,
                                   .validate = prompt.validate});
    if (!answer) return std::unexpected(failure_of(answer.error()));
    return std::move(*answer);
  }

  Result<std::string> masked(std::string_view title) override {
    auto answer = terminal().text(
        {.title = std::string(title), .required = false, .mask = std::string(kMask), .validate = nullptr});
    if (!answer) return std::unexpected(failure_of(answer.error()));
    return std::move(*answer);
  }

  Result<bool> confirm(std::string_view title, bool initial_yes) override {
    auto answer = terminal().confirm(title, initial_yes);
    if (!answer) return std::unexpected(failure_of(answer.error()));
    return *answer;
  }

  std::unique_ptr<Spinner> spinner(std::string_view text) override {
    auto& err = *output::console().err;
    err << err_style("◒", Style::Magenta) << "  " << text << '\n';
    err.flush();
    return std::make_unique<KeySpinner>();
  }

private:
  static keys::KeyTerminal terminal() { return keys::KeyTerminal(STDIN_FILENO, STDERR_FILENO); }

  static Result<void> line(std::string_view marker, std::string_view text) {
    auto& err = *output::console().err;
    err << marker << "  " << text << '\n';
    err.flush();
    if (!err) return std::unexpected(Error("Failed to write to the terminal"));
    return {};
  }
};

}  // namespace

std::unique_ptr<DialogPrompts> key_dialog_prompts() { return std::make_unique<KeyDialogPrompts>(); }

std::unique_ptr<DialogPrompts> terminal_dialog_prompts() {
  if (output::console().in_is_tty) return key_dialog_prompts();
  return line_dialog_prompts();
}

}  // namespace tovan::configure
