// One pass over the words, one command level at a time: options and positionals of the
// level are recorded with their converted values until a sub-command name hands the rest
// of the words to that sub-command; then the level is checked (defaults, required
// arguments, conflicts, requirements) and its groups marked.
#include "tovan/cli_definition/parser.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "tovan/base/text.hpp"

namespace tovan::cli_definition::grammar {

namespace {

// A lone "-" and an empty word are not options, so both can serve as positionals or option values.
// "-5" does count as an option, so such a value has to be attached, as in `--name=-5`.
bool looks_like_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// Joins the names with ", " and adds no quotes. Aliases are left out, so the error text offers
// just the main spellings.
std::string quoted_list(const std::vector<PossibleValue>& set) {
  std::string out;
  for (const auto& v : set) {
    out += (out.empty() ? "" : ", ") + v.name;
  }
  return out;
}

// Refers to the root command and the words without copying them, so both must outlive run(). Every
// level moves the same cursor `i_` forward and nothing sets it back, so each parse needs a new
// Parser.
class Parser {
public:
  Parser(const CommandDef& root, std::span<const std::string> args) : root_(root), args_(args) {}

  // Levels fill `m` in place. A Stop from any depth discards it whole, so the caller gets either a
  // fully checked tree or a Stop, not a partial result.
  std::expected<Matches, Stop> run() {
    Matches m;
    std::vector<std::string> path;
    if (auto stop = parse_level(root_, path, m)) {
      return std::unexpected(std::move(*stop));
    }
    return m;
  }

private:
  // Made afresh for each command level, so an option given before a sub-command name does not
  // count against one with the same id after it.
  struct LevelState {
    std::map<std::string, int> occurrences;
    std::size_t next_positional = 0;
    bool positional_seen = false;
  };

  Stop error(std::span<const std::string> path, std::string_view message) const {
    return error_stop(root_, path, message);
  }

  // Possible values are matched exactly, case included, by name or alias. An alias is swapped for
  // the main name before the converter runs, so converter and stored value see one spelling, while
  // errors still quote the word as typed. Without a converter the value is stored as a string.
  std::expected<Value, std::string> convert(const Arg& arg, std::string_view word) const {
    std::string canonical(word);
    if (!arg.possible_values.empty()) {
      const PossibleValue* found = nullptr;
      for (const auto& v : arg.possible_values) {
        if (v.name == word) {
          found = &v;
        }
        for (const auto& alias : v.aliases) {
          if (alias == word) {
            found = &v;
          }
        }
        if (found) {
          break;
        }
      }
      if (!found) {
        return std::unexpected("invalid value '" + std::string(word) + "' for '" + arg.display() +
                               "'\n  [possible values: " + quoted_list(arg.possible_values) + "]");
      }
      canonical = found->name;
    }
    if (arg.converter) {
      auto v = arg.converter(canonical);
      if (!v) {
        return std::unexpected("invalid value '" + std::string(word) + "' for '" + arg.display() + "': " + v.error());
      }
      return std::move(*v);
    }
    return Value::of(std::move(canonical));
  }

  // Checks the whole word for UTF-8, then cuts it and converts each piece alone. With ',' as
  // delimiter, "a,,b" gives "a", "" and "b"; empty pieces are kept and the converter has to cope
  // with them. Pieces stored before a failing one stay in `m`, which does no harm because the Stop
  // makes run() drop it.
  std::optional<Stop> record_value(const Arg& arg, std::string_view word, std::span<const std::string> path,
                                   Matches& m) const {
    if (!arg.raw_bytes && !base::is_valid_utf8(word)) {
      return error(path, "invalid UTF-8 was detected in one or more arguments");
    }
    std::vector<std::string_view> pieces;
    if (arg.delimiter) {
      std::size_t start = 0;
      while (true) {
        const auto cut = word.find(*arg.delimiter, start);
        pieces.push_back(word.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
        if (cut == std::string_view::npos) {
          break;
        }
        start = cut + 1;
      }
    } else {
      pieces.push_back(word);
    }
    for (auto piece : pieces) {
      auto v = convert(arg, piece);
      if (!v) {
        return error(path, v.error());
      }
      auto& e = m.entry(arg.id, v->type);
      e.values.push_back(std::move(v->value));
      e.from_command_line = true;
    }
    return std::nullopt;
  }

  // Counts by id, so long name, short letter and aliases add up: `-q --quiet` makes two and is
  // refused unless the action is Append. Several words or delimited pieces after one option still
  // count once.
  std::optional<Stop> count_occurrence(const Arg& arg, LevelState& st, std::span<const std::string> path) const {
    if (++st.occurrences[arg.id] > 1 && arg.action != Action::Append) {
      return error(path, "the argument '" + arg.display() + "' cannot be used multiple times");
    }
    return std::nullopt;
  }

  // An option that takes values: the attached value, else the next word(s).
  std::optional<Stop> take_option_values(const Arg& arg, std::optional<std::string_view> attached,
                                         std::span<const std::string> path, Matches& m) {
    // An attached value ends the option at once, even one that takes several words: `--files=a b`
    // records "a" and leaves "b" to the caller's loop. `--files=` passes on an empty string
    // instead of taking the next word.
    if (attached) {
      return record_value(arg, *attached, path, m);
    }
    if (i_ >= args_.size() || looks_like_option(args_[i_])) {
      return error(path, "a value is required for '" + arg.display() + "' but none was supplied");
    }
    if (auto stop = record_value(arg, args_[i_++], path, m)) {
      return stop;
    }
    // Greedy: it takes every word up to the next one that looks like an option, sub-command names
    // included. "--" looks like an option too and so ends the list.
    while (arg.several_values && i_ < args_.size() && !looks_like_option(args_[i_])) {
      if (auto stop = record_value(arg, args_[i_++], path, m)) {
        return stop;
      }
    }
    return std::nullopt;
  }

  // Replaces the values instead of appending, so a flag that may be repeated still holds a single
  // true.
  static void record_flag(const Arg& arg, Matches& m) {
    auto& e = m.entry(arg.id, type_name<bool>());
    e.values.assign(1, std::any(true));
    e.from_command_line = true;
  }

  // Names must match in full, as no abbreviations are tried. The first match in table order wins.
  static const Arg* find_long(const CommandDef& cmd, std::string_view name) {
    for (const auto& a : cmd.args) {
      if (a.positional) {
        continue;
      }
      if (a.long_name && *a.long_name == name) {
        return &a;
      }
      for (const auto& alias : a.hidden_long_aliases) {
        if (alias == name) {
          return &a;
        }
      }
    }
    return nullptr;
  }

  static const Arg* find_short(const CommandDef& cmd, char c) {
    for (const auto& a : cmd.args) {
      if (a.positional) {
        continue;
      }
      if (a.short_name && *a.short_name == c) {
        return &a;
      }
      for (char alias : a.hidden_short_aliases) {
        if (alias == c) {
          return &a;
        }
      }
    }
    return nullptr;
  }

  Stop help_stop(std::span<const std::string> path, bool long_form) const {
    return Stop{Stop::Kind::Help, render_help(root_, path, long_form), 0, true};
  }

  // Reads the words after `help` as a path of sub-commands: `help recipe list` renders the long
  // help of `recipe list`. `path` is a copy, so growing it here leaves the caller's path alone.
  std::optional<Stop> help_subcommand(const CommandDef& cmd, std::vector<std::string> path) {
    const CommandDef* target = &cmd;
    // Kept apart because `path` grows with each word, while the help about `help` belongs to the
    // level where it was typed.
    const std::vector<std::string> help_path = path;
    while (i_ < args_.size()) {
      // `help --help` and `help help` ask about the help command itself.
      if (args_[i_] == "-h" || args_[i_] == "--help" || (args_[i_] == "help" && !target->find_subcommand("help"))) {
        return Stop{Stop::Kind::Help, render_help_command_help(root_, help_path), 0, true};
      }
      const CommandDef* next = target->find_subcommand(args_[i_]);
      if (!next) {
        return error(path, "unrecognized subcommand '" + args_[i_] + "'");
      }
      path.push_back(next->name);
      target = next;
      ++i_;
    }
    return help_stop(path, true);
  }

  // Calls itself for a sub-command, which reads on from the shared cursor to the end of the words.
  // The inner level is therefore checked before the outer one, and its errors are reported first.
  std::optional<Stop> parse_level(const CommandDef& cmd, std::vector<std::string>& path, Matches& m) {
    LevelState st;
    // Compared with `i_` after the loop to tell whether this level consumed any word.
    const std::size_t first_word = i_;
    bool only_positionals = false;
    std::vector<const Arg*> positionals;
    for (const auto& a : cmd.args) {
      if (a.positional) {
        positionals.push_back(&a);
      }
    }
    while (i_ < args_.size()) {
      const std::string& word = args_[i_];
      // The first "--" is dropped and turns off the option and sub-command tests for the rest of
      // the level. A second "--" is then an ordinary positional.
      if (!only_positionals && word == "--") {
        only_positionals = true;
        ++i_;
        continue;
      }
      if (!only_positionals && word.starts_with("--")) {
        ++i_;
        std::string_view body = std::string_view(word).substr(2);
        std::optional<std::string_view> attached;
        // Cuts at the first "=" only, so `--param=k=v` gives the name "param" and the value "k=v".
        if (const auto eq = body.find('='); eq != std::string_view::npos) {
          attached = body.substr(eq + 1);
          body = body.substr(0, eq);
        }
        const Arg* arg = find_long(cmd, body);
        if (!arg) {
          // Reached only when the table has no such option, so a command can define its own `help`
          // or `version`. Returning here skips finish_level, which lets help work while required
          // arguments are missing. Words are handled in order, so a bad option before `--help`
          // still gives its error.
          if (body == "help") {
            return help_stop(path, true);
          }
          if (body == "version" && !cmd.version.empty()) {
            return Stop{Stop::Kind::Version, cmd.display_name + " " + cmd.version + "\n", 0, true};
          }
          return error(path, "unexpected argument '" + word + "' found");
        }
        if (auto stop = count_occurrence(*arg, st, path)) {
          return stop;
        }
        if (!arg->takes_value()) {
          if (attached) {
            return error(path, "unexpected value '" + std::string(*attached) + "' for '--" + std::string(body) +
                                   "' found; no more were expected");
          }
          record_flag(*arg, m);
          continue;
        }
        if (auto stop = take_option_values(*arg, attached, path, m)) {
          return stop;
        }
        continue;
      }
      if (!only_positionals && looks_like_option(word)) {
        ++i_;
        // Walks a cluster letter by letter: in `-vn5`, with `v` a flag and `n` taking a value, `v`
        // is recorded and `n` gets "5".
        for (std::size_t k = 1; k < word.size(); ++k) {
          const char c = word[k];
          const Arg* arg = find_short(cmd, c);
          if (!arg) {
            if (c == 'h') {
              return help_stop(path, false);
            }
            if (c == 'V' && !cmd.version.empty()) {
              return Stop{Stop::Kind::Version, cmd.display_name + " " + cmd.version + "\n", 0, true};
            }
            // The cluster is read byte by byte, so `c` may be one part of a multi-byte character.
            // The conversion keeps the message valid UTF-8.
            return error(path, "unexpected argument '-" + base::to_valid_utf8(std::string_view(&word[k], 1)) +
                                   "' found");
          }
          if (auto stop = count_occurrence(*arg, st, path)) {
            return stop;
          }
          if (!arg->takes_value()) {
            record_flag(*arg, m);
            continue;
          }
          std::optional<std::string_view> attached;
          // `-n5` and `-n=5` both give "5". One "=" is removed at most, so `-n==5` gives "=5".
          if (k + 1 < word.size()) {
            std::string_view rest = std::string_view(word).substr(k + 1);
            if (rest.starts_with('=')) {
              rest.remove_prefix(1);
            }
            attached = rest;
          }
          if (auto stop = take_option_values(*arg, attached, path, m)) {
            return stop;
          }
          // The rest of the word was the value, so its letters must not be read as further
          // options.
          break;
        }
        continue;
      }
      // A word that is not an option: a sub-command name, or the next positional.
      if (!only_positionals && !cmd.subcommands.empty() && !st.positional_seen) {
        // Sub-command names are tried before positionals, and only until the first positional or
        // "--". After that the same word is plain data. A sub-command named "help" in the table
        // wins over the built-in one below.
        if (const CommandDef* sub = cmd.find_subcommand(word)) {
          ++i_;
          path.push_back(sub->name);
          Matches sub_matches;
          if (auto stop = parse_level(*sub, path, sub_matches)) {
            return stop;
          }
          // Restores this level's path, so errors from its own checks name this command and not
          // the sub-command.
          path.pop_back();
          m.set_subcommand(sub->name, std::move(sub_matches));
          // The sub-command has consumed all remaining words, so this level goes straight to its
          // checks.
          break;
        }
        if (word == "help") {
          ++i_;
          return help_subcommand(cmd, path);
        }
        // With positionals in the table, an unknown word may be one of them and falls through.
        // Without them it can only be a mistyped sub-command.
        if (positionals.empty()) {
          return error(path, "unrecognized subcommand '" + base::to_valid_utf8(word) + "'");
        }
      }
      if (st.next_positional >= positionals.size()) {
        return error(path, "unexpected argument '" + base::to_valid_utf8(word) + "' found");
      }
      // A positional that takes several words stays open for words after a "--".
      const Arg& arg = *positionals[st.next_positional];
      // A several-word positional keeps its slot for good, so one listed after it would get no
      // word.
      if (!arg.several_values) {
        ++st.next_positional;
      }
      st.positional_seen = true;
      ++i_;
      st.occurrences[arg.id]++;
      if (auto stop = record_value(arg, word, path, m)) {
        return stop;
      }
      while (arg.several_values && i_ < args_.size() && (only_positionals || !looks_like_option(args_[i_]))) {
        if (!only_positionals && args_[i_] == "--") {
          break;
        }
        if (auto stop = record_value(arg, args_[i_++], path, m)) {
          return stop;
        }
      }
    }
    if (!m.subcommand_name() && cmd.subcommand_required) {
      // Unlike requested help, this carries 2 and false, the same values as error_stop, because
      // the required sub-command is missing.
      if (cmd.help_when_empty && i_ == first_word) {
        return Stop{Stop::Kind::Help, render_help(root_, path, false), 2, false};
      }
      std::string names;
      for (const auto& s : cmd.subcommands) {
        if (!s.hidden) {
          names += (names.empty() ? "" : ", ") + s.name;
        }
      }
      return error(path, "'" + bin_path(path) +
                             "' requires a subcommand but one was not provided\n  [subcommands: " + names + ", help]");
    }
    return finish_level(cmd, path, m);
  }

  std::string bin_path(std::span<const std::string> path) const {
    std::string out = root_.bin_name.empty() ? root_.name : root_.bin_name;
    for (const auto& p : path) {
      out += " " + p;
    }
    return out;
  }

  // Defaults and false flags, then the checks that need the whole level.
  std::optional<Stop> finish_level(const CommandDef& cmd, std::span<const std::string> path, Matches& m) const {
    // Taken before defaults and false flags are filled in, so those cannot cause a conflict, mark
    // a group or meet a requirement.
    std::set<std::string> given;
    for (const auto& a : cmd.args) {
      if (m.given(a.id)) {
        given.insert(a.id);
      }
    }
    for (const auto& a : cmd.args) {
      if (given.contains(a.id)) {
        // A conflict need be listed on only one of the two arguments: the outer loop reaches
        // whichever one lists it.
        for (const auto& other : a.conflicts) {
          if (given.contains(other)) {
            return error(path, "the argument '" + a.display() + "' cannot be used with '" +
                                   cmd.find_arg(other)->display() + "'");
          }
        }
      }
    }
    for (const auto& g : cmd.groups) {
      const Arg* first = nullptr;
      for (const auto& id : g.members) {
        if (!given.contains(id)) {
          continue;
        }
        // One given member marks the group. If the group does not allow several, a second given
        // member is an error naming the first and the current one.
        m.mark_group(g.id);
        const Arg* a = cmd.find_arg(id);
        if (first && !g.multiple) {
          return error(path, "the argument '" + first->display() + "' cannot be used with '" + a->display() + "'");
        }
        if (!first) {
          first = a;
        }
      }
    }
    std::string missing;
    for (const auto& a : cmd.args) {
      // A default does not satisfy `required`: the argument has to be on the command line. All
      // gaps are gathered first, so one message lists them together.
      if (a.required && !given.contains(a.id)) {
        missing += "\n  " + a.display();
      }
    }
    for (const auto& a : cmd.args) {
      if (!given.contains(a.id)) {
        continue;
      }
      // Applies only when the argument itself was given. The ids listed must belong to this same
      // level, where their display names are looked up.
      for (const auto& needed : a.requires_args) {
        if (!given.contains(needed)) {
          missing += "\n  " + cmd.find_arg(needed)->display();
        }
      }
    }
    if (!missing.empty()) {
      return error(path, "the following required arguments were not provided:" + missing);
    }
    for (const auto& a : cmd.args) {
      if (given.contains(a.id)) {
        continue;
      }
      // An absent flag gets an explicit false, so readers can demand a bool. An absent option
      // without a default gets no entry here.
      if (a.action == Action::SetTrue) {
        m.entry(a.id, type_name<bool>()).values.assign(1, std::any(false));
      } else if (a.default_value) {
        // Goes through convert, not record_value, so a default is not cut at the delimiter: "a,b"
        // stays one value.
        auto v = convert(a, *a.default_value);
        if (!v) {
          // A default that its own conversion refuses is a defect of the table.
          throw std::logic_error("default of `" + a.id + "` does not convert: " + v.error());
        }
        m.entry(a.id, v->type).values.assign(1, std::move(v->value));
      }
    }
    return std::nullopt;
  }

  const CommandDef& root_;
  std::span<const std::string> args_;
  // Starts at 1 because the first word is the program's own name. An empty list is fine, as each
  // read is guarded by a size check.
  std::size_t i_ = 1;
};

}  // namespace

std::expected<Matches, Stop> parse(const CommandDef& root, std::span<const std::string> args) {
  return Parser(root, args).run();
}

// Also usable outside the parser, so errors found later can have the same layout, with the usage
// line of the command at `path`.
Stop error_stop(const CommandDef& root, std::span<const std::string> path, std::string_view message) {
  std::string text = "error: " + std::string(message) + "\n\nUsage: " + render_usage(root, path) +
                     "\n\nFor more information, try '--help'.\n";
  return Stop{Stop::Kind::Error, std::move(text), 2, false};
}

}  // namespace tovan::cli_definition::grammar
