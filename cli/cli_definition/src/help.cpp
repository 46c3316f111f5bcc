// The help and usage texts of a command, from its definition: the about text, the usage
// line, then the visible sub-commands, positional arguments and options in the order they
// were added. -h shows the short texts side by side; --help shows the long ones beneath.
#include <algorithm>

#include "tovan/cli_definition/parser.hpp"

namespace tovan::cli_definition::grammar {

namespace {

constexpr std::string_view kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";

// One row of a help section. With an empty text only the left part is printed.
struct Item {
  std::string left;
  std::string text;
};

// Follows path down from root by name or alias. A name that matches nothing is skipped and the
// walk stays where it is, so there is always a command to return; an empty path gives root itself.
const CommandDef& command_at(const CommandDef& root, std::span<const std::string> path) {
  const CommandDef* cmd = &root;
  for (const auto& name : path) {
    if (const CommandDef* sub = cmd->find_subcommand(name)) {
      cmd = sub;
    }
  }
  return *cmd;
}

// Pads the lines after the first by width; the caller has already placed the first one. With width
// 10, "a\nb" becomes "a", a line break, ten spaces and "b".
std::string indent_lines(std::string_view text, std::size_t width) {
  std::string out;
  const std::string pad(width, ' ');
  std::size_t start = 0;
  while (true) {
    const auto cut = text.find('\n', start);
    if (start > 0) {
      out += "\n";
      // Blank lines, and the empty rest after a final line break, get no padding and so leave no
      // trailing spaces.
      if (cut != start && start < text.size()) {
        out += pad;
      }
    }
    out += text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    if (cut == std::string_view::npos) {
      break;
    }
    start = cut + 1;
  }
  return out;
}

// Each note starts with a space so that it can follow the help text directly; render_help removes
// that space when there is no help text.
std::string value_notes(const Arg& a) {
  std::string out;
  if (a.default_value && a.takes_value()) {
    out += " [default: " + *a.default_value + "]";
  }
  if (!a.possible_values.empty()) {
    std::string names;
    for (const auto& v : a.possible_values) {
      names += (names.empty() ? "" : ", ") + v.name;
    }
    out += " [possible values: " + names + "]";
  }
  return out;
}

// "<SHELL>" when required, "[RANGE]" when not; "..." after one that takes several words.
std::string positional_form(const Arg& a) {
  const std::string name = a.shown_value_name();
  return (a.required ? "<" + name + ">" : "[" + name + "]") + (a.several_values ? "..." : "");
}

// Four characters precede the long name's dashes with or without a short letter, so "-n, --name"
// and "    --path" line up.
std::string option_left(const Arg& a) {
  std::string left = a.short_name ? std::string("-") + *a.short_name : "  ";
  if (a.long_name) {
    left += (a.short_name ? ", --" : "  --") + *a.long_name;
  }
  if (a.takes_value()) {
    left += " <" + a.shown_value_name() + ">" + (a.several_values ? "..." : "");
  }
  return left;
}

// An empty section is left out together with its title. The long form puts each text beneath its
// row with a blank line between rows; the short form sets the texts in a column beside them.
void write_section(std::string& out, std::string_view title, const std::vector<Item>& items, bool long_form) {
  if (items.empty()) {
    return;
  }
  out += "\n" + std::string(title) + ":\n";
  if (long_form) {
    for (std::size_t k = 0; k < items.size(); ++k) {
      out += "  " + items[k].left + "\n";
      if (!items[k].text.empty()) {
        // The literal is ten spaces wide and must match the width given to indent_lines.
        out += "          " + indent_lines(items[k].text, 10) + "\n";
      }
      if (k + 1 < items.size()) {
        out += "\n";
      }
    }
    return;
  }
  std::size_t width = 0;
  for (const auto& it : items) {
    // The widest left part sets the column, which also keeps the subtraction below from wrapping
    // around.
    width = std::max(width, it.left.size());
  }
  for (const auto& it : items) {
    std::string line = "  " + it.left;
    if (!it.text.empty()) {
      // For "status" and "stop" width is 6: "stop" gets 6 - 4 + 2 = 4 spaces, and both texts start
      // at column 10. That is width + 4, counting the two leading spaces and the gap of two, so
      // continuation lines land there too.
      line += std::string(width - it.left.size() + 2, ' ') + indent_lines(it.text, width + 4);
    }
    out += line + "\n";
  }
}

}  // namespace

// Path names are printed as given, so an alias in path stays an alias in the usage line.
std::string render_usage(const CommandDef& root, std::span<const std::string> path) {
  const CommandDef& cmd = command_at(root, path);
  std::string out = root.bin_name.empty() ? root.name : root.bin_name;
  for (const auto& p : path) {
    out += " " + p;
  }
  // "[OPTIONS]" stands for visible options that may be left out. Required ones are spelled out
  // below, so `gateway start` ends in "--bot-token <BOT_TOKEN> <GATEWAY_TYPE>" without it.
  bool has_options = false;
  for (const auto& a : cmd.args) {
    has_options = has_options || (!a.positional && !a.hidden && !a.required);
  }
  if (has_options) {
    out += " [OPTIONS]";
  }
  for (const auto& a : cmd.args) {
    if (!a.positional && a.required) {
      out += " " + a.display();
    }
  }
  for (const auto& a : cmd.args) {
    if (a.positional && !a.hidden) {
      out += " " + positional_form(a);
    }
  }
  if (!cmd.subcommands.empty()) {
    out += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  }
  return out;
}

std::string render_help(const CommandDef& root, std::span<const std::string> path, bool long_form) {
  const CommandDef& cmd = command_at(root, path);
  // Without any long text the long form would only spread the same texts out.
  bool has_long_text = cmd.long_about.has_value();
  for (const auto& a : cmd.args) {
    has_long_text = has_long_text || (a.long_help && !a.hidden);
  }
  // One long text is enough to keep the long layout, as with bot_token in `gateway start`; hidden
  // arguments do not count.
  long_form = long_form && has_long_text;
  std::string out;
  const std::string& about = long_form && cmd.long_about ? *cmd.long_about : cmd.about;
  if (!about.empty()) {
    out += about + "\n\n";
  }
  out += "Usage: " + render_usage(root, path) + "\n";

  std::vector<Item> commands;
  for (const auto& sub : cmd.subcommands) {
    if (sub.hidden) {
      continue;
    }
    std::string text = sub.about;
    if (!sub.visible_aliases.empty()) {
      std::string aliases;
      for (const auto& a : sub.visible_aliases) {
        aliases += (aliases.empty() ? "" : ", ") + a;
      }
      text += (text.empty() ? "" : " ") + std::string("[aliases: ") + aliases + "]";
    }
    commands.push_back({sub.name, text});
  }
  // The help entry is not part of cmd.subcommands and is added by hand, after the defined ones.
  if (!cmd.subcommands.empty()) {
    commands.push_back({"help", std::string(kHelpCommandAbout)});
  }
  std::vector<Item> positionals;
  std::vector<Item> options;
  for (const auto& a : cmd.args) {
    if (a.hidden) {
      continue;
    }
    // In the long form an argument without a long text falls back to its short one.
    std::string text = long_form && a.long_help ? *a.long_help : a.help;
    text += value_notes(a);
    if (!text.empty() && text.front() == ' ') {
      text.erase(0, 1);
    }
    if (a.positional) {
      positionals.push_back({positional_form(a), text});
    } else {
      options.push_back({option_left(a), text});
    }
  }
  options.push_back({"-h, --help", "Print help"});
  if (!cmd.version.empty()) {
    options.push_back({"-V, --version", "Print version"});
  }
  // Sub-commands keep the side-by-side layout even in the long form.
  write_section(out, "Commands", commands, false);
  write_section(out, "Arguments", positionals, long_form);
  write_section(out, "Options", options, long_form);
  return out;
}

// Help for the built-in help command, which has no CommandDef to render from. With a root shown as
// tovan and the path "gateway", the usage is "tovan gateway help [COMMAND]...".
std::string render_help_command_help(const CommandDef& root, std::span<const std::string> path) {
  std::string out = std::string(kHelpCommandAbout) + "\n\nUsage: " + (root.bin_name.empty() ? root.name : root.bin_name);
  for (const auto& p : path) {
    out += " " + p;
  }
  out += " help [COMMAND]...\n";
  write_section(out, "Arguments", {{"[COMMAND]...", "Print help for the subcommand(s)"}}, false);
  return out;
}

}  // namespace tovan::cli_definition::grammar
