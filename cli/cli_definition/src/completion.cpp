// Completion scripts. Every shell gets the same model: the command path reached by the
// sub-command words typed so far, and per path the words that may come next (visible
// sub-commands, options, the values of a value set). Each shell's script holds that model
// as its own table and looks the current word up in it.
#include "tovan/cli_definition/completion.hpp"

#include <cctype>
#include <map>
#include <vector>

#include "tovan/base/shell_words.hpp"

namespace tovan::cli_definition::grammar {

namespace {

// Turns a command tree into a completion script for one of six shells. `walk` flattens the tree
// into a `Model`, and one writer per shell prints it as tables plus a small loop that replays the
// typed words to find the current path. The lookup key in those loops is the path, a space and the
// next word, so at the top, where the path is empty, it starts with a space. The Nushell writer
// differs: it prints one `extern` signature per path and reads the arguments from the definitions
// themselves. The model points into the tree, which must therefore outlive it.
struct Candidate {
  std::string word;
  std::string help;
};

// An option with both a long and a short name gets two of these, as the scripts compare the word
// exactly as typed.
struct OptionValue {
  std::string option;               // "--platform" or "-p"
  std::vector<std::string> values;  // empty: any value (files)
};

// `cmd` is borrowed from the tree given to `build_model`; `nushell` reads arguments, version and
// aliases through it.
struct PathInfo {
  std::string path;  // "" for the top, then "/session", "/session/list"
  const CommandDef* cmd = nullptr;
  std::vector<Candidate> candidates;
  std::vector<OptionValue> option_values;
};

struct Model {
  std::string bin;
  std::vector<PathInfo> paths;
  // (path, word) -> the path that word leads to; aliases included.
  std::vector<std::pair<std::pair<std::string, std::string>, std::string>> steps;
};

// Without a line break `find` gives `npos`, and `substr` then returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Only the main names are listed; a value's aliases are left out.
std::vector<std::string> value_names(const Arg& a) {
  std::vector<std::string> out;
  for (const auto& v : a.possible_values) {
    out.push_back(v.name);
  }
  return out;
}

// Adds one `PathInfo` for this command and then recurses. A hidden sub-command is not offered as a
// candidate, but it still gets its steps and its own path, so completion works inside it once it
// has been typed.
void walk(const CommandDef& cmd, const std::string& path, bool is_root, Model& model) {
  PathInfo info;
  info.path = path;
  info.cmd = &cmd;
  for (const auto& sub : cmd.subcommands) {
    if (!sub.hidden) {
      info.candidates.push_back({sub.name, first_line(sub.about)});
      for (const auto& alias : sub.visible_aliases) {
        info.candidates.push_back({alias, first_line(sub.about)});
      }
    }
  }
  // "help" is offered as a word only: no step is recorded for it, so typing it leaves the path
  // where it was.
  if (!cmd.subcommands.empty()) {
    info.candidates.push_back({"help", "Print this message or the help of the given subcommand(s)"});
  }
  for (const auto& a : cmd.args) {
    if (a.hidden) {
      continue;
    }
    // A positional has no name to offer, so just its possible values become candidates. They join
    // the same list as the sub-commands and options.
    if (a.positional) {
      for (const auto& v : a.possible_values) {
        info.candidates.push_back({v.name, ""});
      }
      continue;
    }
    const std::string help = first_line(a.help);
    if (a.long_name) {
      info.candidates.push_back({"--" + *a.long_name, help});
    }
    if (a.short_name) {
      info.candidates.push_back({std::string("-") + *a.short_name, help});
    }
    if (a.takes_value()) {
      if (a.long_name) {
        info.option_values.push_back({"--" + *a.long_name, value_names(a)});
      }
      if (a.short_name) {
        info.option_values.push_back({std::string("-") + *a.short_name, value_names(a)});
      }
    }
  }
  info.candidates.push_back({"--help", "Print help"});
  info.candidates.push_back({"-h", "Print help"});
  // Only the top command offers the version options, and only when it has a version text.
  if (is_root && !cmd.version.empty()) {
    info.candidates.push_back({"--version", "Print version"});
    info.candidates.push_back({"-V", "Print version"});
  }
  // Storing the record before the recursion puts a parent ahead of its children in `paths`. `info`
  // is moved from here and must not be read afterwards.
  model.paths.push_back(std::move(info));
  // For `session` with a child `list`, the steps are ("", "session") to "/session" and
  // ("/session", "list") to "/session/list". An alias leads to the same path as the main name, so
  // the per-path tables need no copies.
  for (const auto& sub : cmd.subcommands) {
    const std::string next = path + "/" + sub.name;
    model.steps.push_back({{path, sub.name}, next});
    for (const auto& alias : sub.visible_aliases) {
      model.steps.push_back({{path, alias}, next});
    }
    walk(sub, next, false, model);
  }
}

Model build_model(const CommandDef& root) {
  Model m;
  // The scripts register for `bin_name` when it is set, otherwise for the command's own name.
  m.bin = root.bin_name.empty() ? root.name : root.bin_name;
  walk(root, "", true, m);
  return m;
}

// A name usable in shell function names.
std::string identifier(const std::string& bin) {
  std::string out;
  for (char c : bin) {
    // A name such as "my-tool" becomes "my_tool". The cast matters because `isalnum` is undefined
    // for negative `char` values.
    out += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  }
  return out;
}

// Single-quoted for POSIX shells, zsh and fish.
std::string sh_quote(const std::string& s) { return base::shell_quoted(s); }

// Single-quoted for PowerShell and elvish, where a quote is doubled.
std::string doubled_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c == '\'' ? std::string("''") : std::string(1, c);
  }
  return out + "'";
}

// Inside fish single quotes a backslash escapes a quote or another backslash, so both get one:
// `it's` becomes `'it\'s'`.
std::string fish_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "'";
}

// The generated function works in three stages: replay the words before the cursor to find `path`,
// answer from the value table if the previous word is an option taking a value, otherwise offer
// the path's candidates. The second stage returns early, so an option's value is not mixed with
// sub-commands.
std::string bash(const Model& m) {
  const std::string fn = "_" + identifier(m.bin);
  std::string out = fn + "() {\n";
  out += "    local i cur prev path opts\n";
  out += "    COMPREPLY=()\n";
  out += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  out += "    prev=\"\"\n";
  // At word 0 there is no previous word and the subscript would be -1, hence the guard.
  out += "    if (( COMP_CWORD > 0 )); then prev=\"${COMP_WORDS[COMP_CWORD-1]}\"; fi\n";
  out += "    path=\"\"\n";
  // The loop starts after the program's name and stops before the word being typed. A word that
  // matches no arm, such as an option, leaves `path` unchanged.
  out += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
  out += "        case \"${path} ${COMP_WORDS[i]}\" in\n";
  for (const auto& [from, to] : m.steps) {
    out += "            " + sh_quote(from.first + " " + from.second) + ") path=" + sh_quote(to) + " ;;\n";
  }
  out += "        esac\n";
  out += "    done\n";
  out += "    case \"${path} ${prev}\" in\n";
  for (const auto& p : m.paths) {
    // The arms are keyed by path as well as option, so the same option name can have different
    // values in different commands.
    for (const auto& ov : p.option_values) {
      std::string words;
      for (const auto& v : ov.values) {
        words += (words.empty() ? "" : " ") + v;
      }
      out += "        " + sh_quote(p.path + " " + ov.option) + ")\n";
      // With no listed values `compgen` yields nothing, and the `-o bashdefault -o default`
      // fallback at registration then completes file names.
      out += "            COMPREPLY=($(compgen -W " + sh_quote(words) + " -- \"${cur}\"))\n";
      out += "            return 0 ;;\n";
    }
  }
  out += "    esac\n";
  out += "    case \"${path}\" in\n";
  for (const auto& p : m.paths) {
    std::string words;
    for (const auto& c : p.candidates) {
      words += (words.empty() ? "" : " ") + c.word;
    }
    out += "        " + sh_quote(p.path) + ") opts=" + sh_quote(words) + " ;;\n";
  }
  out += "    esac\n";
  out += "    COMPREPLY=($(compgen -W \"${opts}\" -- \"${cur}\"))\n";
  out += "    return 0\n";
  out += "}\n\n";
  out += "complete -F " + fn + " -o bashdefault -o default " + m.bin + "\n";
  return out;
}

std::string zsh(const Model& m) {
  const std::string fn = "_" + identifier(m.bin);
  // The `#compdef` tag has to be the first line, since zsh's completion system looks there when it
  // scans its function directories.
  std::string out = "#compdef " + m.bin + "\n\n" + fn + "() {\n";
  out += "    local p=\"\" w prev\n";
  out += "    local -a candidates values\n";
  // zsh arrays count from 1, so element 1 is the program's name and the slice holds the finished
  // words before the cursor.
  out += "    for w in \"${(@)words[2,CURRENT-1]}\"; do\n";
  out += "        case \"${p} ${w}\" in\n";
  for (const auto& [from, to] : m.steps) {
    out += "            " + sh_quote(from.first + " " + from.second) + ") p=" + sh_quote(to) + " ;;\n";
  }
  out += "        esac\n";
  out += "    done\n";
  out += "    prev=\"${words[CURRENT-1]}\"\n";
  out += "    case \"${p} ${prev}\" in\n";
  for (const auto& p : m.paths) {
    for (const auto& ov : p.option_values) {
      std::string words;
      for (const auto& v : ov.values) {
        words += " " + sh_quote(v);
      }
      out += "        " + sh_quote(p.path + " " + ov.option) + ")\n";
      // Each quoted word was added with a space in front, which `substr(1)` drops. The empty case
      // must be split off first, because `substr(1)` on an empty string throws.
      out += ov.values.empty() ? "            _files; return ;;\n"
                               : "            values=(" + words.substr(1) + "); compadd -a values; return ;;\n";
    }
  }
  out += "    esac\n";
  out += "    case \"${p}\" in\n";
  for (const auto& p : m.paths) {
    out += "        " + sh_quote(p.path) + ")\n            candidates=(\n";
    for (const auto& c : p.candidates) {
      std::string word;
      for (char ch : c.word) {
        // `_describe` takes the first unescaped colon as the border between word and description,
        // so a colon within the word is escaped.
        word += ch == ':' ? std::string("\\:") : std::string(1, ch);
      }
      out += "                " + sh_quote(c.help.empty() ? word : word + ":" + c.help) + "\n";
    }
    out += "            ) ;;\n";
  }
  out += "    esac\n";
  out += "    _describe -t commands " + sh_quote(m.bin) + " candidates\n";
  out += "}\n\n";
  // When zsh autoloads the file, its body runs as the function itself, so the first call must pass
  // on to the newly defined one. When the script is sourced, the name differs and the function is
  // registered with `compdef` instead.
  out += "if [ \"$funcstack[1]\" = \"" + fn + "\" ]; then\n    " + fn + " \"$@\"\nelse\n    compdef " + fn + " " + m.bin +
         "\nfi\n";
  return out;
}

std::string fish(const Model& m) {
  const std::string fn = "__" + identifier(m.bin) + "_command_path";
  std::string out = "function " + fn + "\n";
  out += "    set -l p \"\"\n";
  // `-opc` gives the finished tokens of the current command up to the cursor; fish counts from 1
  // and includes the end of a range, so the slice drops only the program's name.
  out += "    for w in (commandline -opc)[2..-1]\n";
  out += "        switch \"$p $w\"\n";
  for (const auto& [from, to] : m.steps) {
    out += "            case " + fish_quote(from.first + " " + from.second) + "\n";
    out += "                set p " + fish_quote(to) + "\n";
  }
  out += "        end\n";
  out += "    end\n";
  out += "    echo \"$p\"\n";
  out += "end\n\n";
  // This turns file completion off for the whole command; options that take any value turn it back
  // on with `-F` below.
  out += "complete -c " + m.bin + " -f\n";
  for (const auto& p : m.paths) {
    // The path is quoted once for `test` and the whole condition again for `-n`, so the inner
    // quotes end up escaped.
    const std::string cond = "-n " + fish_quote("test \"$(" + fn + ")\" = " + fish_quote(p.path));
    // The map finds the value record for a candidate word. Its pointers go into `p.option_values`,
    // which does not change while they are used.
    std::map<std::string, const OptionValue*> takes;
    for (const auto& ov : p.option_values) {
      takes[ov.option] = &ov;
    }
    for (const auto& c : p.candidates) {
      std::string line = "complete -c " + m.bin + " " + cond;
      // fish wants option names without dashes: "--platform" becomes `-l 'platform'` and "-p"
      // becomes `-s 'p'`. Other words are offered as plain arguments with `-a`.
      if (c.word.starts_with("--")) {
        line += " -l " + fish_quote(c.word.substr(2));
      } else if (c.word.size() == 2 && c.word[0] == '-') {
        line += " -s " + fish_quote(c.word.substr(1));
      } else {
        line += " -a " + fish_quote(c.word);
      }
      if (auto it = takes.find(c.word); it != takes.end()) {
        line += " -r";
        if (!it->second->values.empty()) {
          std::string words;
          for (const auto& v : it->second->values) {
            words += (words.empty() ? "" : " ") + v;
          }
          line += " -f -a " + fish_quote(words);
        } else {
          line += " -F";
        }
      }
      if (!c.help.empty()) {
        line += " -d " + fish_quote(c.help);
      }
      out += line + "\n";
    }
  }
  return out;
}

// This writer does not use `option_values`: the word after an option is completed from the path's
// ordinary candidates.
std::string powershell(const Model& m) {
  std::string out = "using namespace System.Management.Automation\nusing namespace System.Management.Automation.Language\n\n";
  out += "Register-ArgumentCompleter -Native -CommandName " + doubled_quote(m.bin) + " -ScriptBlock {\n";
  out += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  out += "    $steps = New-Object 'System.Collections.Generic.Dictionary[string,string]'\n";
  for (const auto& [from, to] : m.steps) {
    out += "    $steps[" + doubled_quote(from.first + " " + from.second) + "] = " + doubled_quote(to) + "\n";
  }
  out += "    $path = ''\n";
  out += "    foreach ($element in $commandAst.CommandElements | Select-Object -Skip 1) {\n";
  // The word under the cursor is still being typed and must not move the path, so the walk ends at
  // the first element that reaches the cursor.
  out += "        if ($element.Extent.EndOffset -ge $cursorPosition) { break }\n";
  // Only literal words can be looked up in the table; a variable or an expression ends the walk
  // with the path found so far.
  out += "        if ($element -isnot [StringConstantExpressionAst]) { break }\n";
  out += "        $key = $path + ' ' + $element.Value\n";
  out += "        if ($steps.ContainsKey($key)) { $path = $steps[$key] }\n";
  out += "    }\n\n";
  out += "    $candidates = New-Object 'System.Collections.Generic.Dictionary[string,object]'\n";
  for (const auto& p : m.paths) {
    out += "    $candidates[" + doubled_quote(p.path) + "] = @(\n";
    for (std::size_t k = 0; k < p.candidates.size(); ++k) {
      const auto& c = p.candidates[k];
      // The leading comma keeps each word and help pair as an array of its own; without it
      // `@(...)` would flatten them into one list. The word stands in for missing help because
      // `CompletionResult` rejects an empty tooltip.
      out += "        ,@(" + doubled_quote(c.word) + ", " + doubled_quote(c.help.empty() ? c.word : c.help) + ")\n";
    }
    out += "    )\n";
  }
  out += "\n    $candidates[$path] | Where-Object { $_[0] -clike \"$wordToComplete*\" } | ForEach-Object {\n";
  out += "        [CompletionResult]::new($_[0], $_[0], [CompletionResultType]::ParameterValue, $_[1])\n";
  out += "    }\n";
  out += "}\n";
  return out;
}

std::string elvish(const Model& m) {
  std::string out = "use builtin\nuse str\n\n";
  out += "set edit:completion:arg-completer[" + m.bin + "] = {|@words|\n";
  out += "    var steps = [\n";
  for (const auto& [from, to] : m.steps) {
    out += "        &" + doubled_quote(from.first + " " + from.second) + "=" + doubled_quote(to) + "\n";
  }
  out += "    ]\n";
  out += "    var path = ''\n";
  // `$words` ends with the word being typed. Elvish slices exclude their end, so `[1..-1]` drops
  // both the program's name and that last word.
  out += "    for word $words[1..-1] {\n";
  out += "        var key = $path' '$word\n";
  // Indexing a map with a missing key raises an exception in Elvish, so the key is checked first.
  out += "        if (has-key $steps $key) { set path = $steps[$key] }\n";
  out += "    }\n";
  out += "    var candidates = [\n";
  for (const auto& p : m.paths) {
    out += "        &" + doubled_quote(p.path) + "=[\n";
    for (const auto& c : p.candidates) {
      out += "            [" + doubled_quote(c.word) + " " + doubled_quote(c.help) + "]\n";
    }
    out += "        ]\n";
  }
  out += "    ]\n";
  out += "    for c $candidates[$path] {\n";
  out += "        edit:complex-candidate $c[0] &display=$c[0]' '$c[1]\n";
  out += "    }\n";
  out += "}\n";
  return out;
}

// Nushell reads backslash escapes inside double quotes, so backslashes are escaped along with the
// quotes.
std::string nu_quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

std::string nushell(const Model& m) {
  std::string out = "module completions {\n\n";
  // The helpers go straight to `out` while the signatures collect here, which places the helper
  // definitions ahead of the `extern` blocks that name them.
  std::string externs;
  for (const auto& p : m.paths) {
    std::string command = m.bin;
    std::size_t at = 0;
    // Turns a path into the words of a command: for "/session/list" the first pass cuts "session"
    // and moves `at` to the second slash, the next cuts "list" and ends the loop. The top's empty
    // path leaves just the program's name.
    while (at < p.path.size()) {
      const auto next = p.path.find('/', at + 1);
      command += " " + p.path.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      at = next == std::string::npos ? p.path.size() : next;
    }
    std::string body;
    for (const auto& a : p.cmd->args) {
      std::string line;
      if (a.positional) {
        std::string type = "string";
        if (!a.possible_values.empty()) {
          // The command and the argument id are both part of the helper's name, so equal ids in
          // different commands do not clash.
          const std::string helper = "nu-complete " + command + " " + a.id;
          std::string values;
          for (const auto& v : a.possible_values) {
            values += " " + nu_quote(v.name);
            for (const auto& alias : v.aliases) {
              values += " " + nu_quote(alias);
            }
          }
          out += "  def " + nu_quote(helper) + " [] {\n    [" + values + " ]\n  }\n\n";
          type += "@" + nu_quote(helper);
        }
        // Gives `...id` for several values, `id?` for an optional one and `id` for a required one.
        // A rest parameter takes no question mark, as it already accepts zero values.
        line = (a.several_values ? "..." : "") + a.id + (a.required || a.several_values ? "" : "?") + ": " + type;
      } else {
        // An argument that is not positional must have a long or a short name, since `short_name`
        // is read unchecked when there is no long one.
        const std::string name = a.long_name ? "--" + *a.long_name : std::string("-") + *a.short_name;
        line = name;
        if (a.long_name && a.short_name) {
          line += "(-" + std::string(1, *a.short_name) + ")";
        }
        if (a.takes_value()) {
          line += ": string";
        }
        // Nushell checks flags against the signature, so hidden aliases need lines of their own to
        // be accepted. The help comment follows the last of these lines.
        for (const auto& alias : a.hidden_long_aliases) {
          line += "\n    --" + alias + (a.takes_value() ? ": string" : "");
        }
      }
      const std::string help = first_line(a.help);
      body += "    " + line + (help.empty() ? "" : "  # " + help) + "\n";
    }
    body += "    --help(-h)  # Print help\n";
    if (p.path.empty() && !p.cmd->version.empty()) {
      body += "    --version(-V)  # Print version\n";
    }
    const std::string about = first_line(p.cmd->about);
    externs += (about.empty() ? "" : "  # " + about + "\n") + "  export extern " + nu_quote(command) + " [\n" + body + "  ]\n\n";
    for (const auto& alias : p.cmd->visible_aliases) {
      // Swaps the last word for the alias: with alias "s", "tovan session" becomes "tovan s".
      // Without a space `rfind` gives `npos`, adding 1 wraps to 0, and the alias stands alone.
      std::string aliased = command.substr(0, command.rfind(' ') + 1) + alias;
      externs += (about.empty() ? "" : "  # " + about + "\n") + "  export extern " + nu_quote(aliased) + " [\n" + body +
                 "  ]\n\n";
    }
  }
  out += externs;
  out += "}\n\nexport use completions *\n";
  return out;
}

}  // namespace

std::string completion_script(const CommandDef& root, CompletionTarget target) {
  // The model borrows from `root` only during this call; the returned script is an independent
  // string.
  const Model m = build_model(root);
  switch (target) {
    case CompletionTarget::Bash:
      return bash(m);
    case CompletionTarget::Elvish:
      return elvish(m);
    case CompletionTarget::Fish:
      return fish(m);
    case CompletionTarget::Powershell:
      return powershell(m);
    case CompletionTarget::Zsh:
      return zsh(m);
    case CompletionTarget::Nushell:
      return nushell(m);
  }
  // Reached only for a target that no case names, which gives an empty script.
  return {};
}

}  // namespace tovan::cli_definition::grammar
