/*
 * Works out completions and the hint for the prompt line. complete looks at the start of the line
 * and hands over to the completion for command names, modes, prompts, models or skills; lines
 * without a leading slash get paths. Each result gives the byte offset where the replacement
 * begins and the candidates that go there. Cached names are read under a shared lock on cache_,
 * and other facts come through the functions in sources_. complete_path_word counts from the start
 * of its word, so complete adds the word's own offset.
 */
#include "tovan/input/prompt_helper.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "tovan/base/text.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/providers.hpp"
#include "tovan/input/prompt_keys.hpp"
#include "tovan/slash_command/shell_words.hpp"
#include "tovan/slash_command/slash_command.hpp"
#include "tovan/skills/skill_discovery.hpp"

namespace tovan::input {

namespace {

namespace fs = std::filesystem;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return starts_with(base::ascii_lower(text), base::ascii_lower(prefix));
}

Completion none(std::size_t at) { return {.start = at, .candidates = {}}; }

// The blank lets the next word follow at once; plain adds none, as for "name=", where the value
// comes directly after.
CompletionCandidate spaced(std::string name) {
  auto replacement = name + " ";
  return {.display = std::move(name), .replacement = std::move(replacement)};
}
CompletionCandidate plain(std::string name) {
  auto replacement = name;
  return {.display = std::move(name), .replacement = std::move(replacement)};
}

// The line from byte `n` on; empty when the line is shorter or `n` splits a character.
std::string_view from_byte(std::string_view line, std::size_t n) {
  if (line.size() <= n) return {};
  if ((static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) return {};
  return line.substr(n);
}

// The length is given because the first character is a zero byte, at which a plain string literal
// would end and leave the set empty.
constexpr std::string_view kBreakChars{"\0\t\n \"$&'(;<=>@`{|", 17};

bool is_break(char c) { return kBreakChars.find(c) != std::string_view::npos; }

Completion complete_slash(std::string_view line) {
  std::vector<std::string> all;
  for (const auto command : slash_command::prompt_commands()) all.emplace_back(command);
  for (const auto& [name, description] : slash_command::builtin_commands()) all.push_back("/" + std::string(name));
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  Completion out{.start = 0, .candidates = {}};
  for (auto& entry : all) {
    if (starts_with(entry, line)) out.candidates.push_back(spaced(std::move(entry)));
  }
  return out;
}

Completion complete_mode(std::string_view line) {
  // Handled apart, because the word split below would find one word here and offer nothing. 6 is
  // the length of "/mode ".
  if (line == "/mode ") {
    Completion out{.start = 6, .candidates = {}};
    for (const auto mode : slash_command::mode_names()) out.candidates.push_back(spaced(std::string(mode)));
    return out;
  }
  const auto words = slash_command::whitespace_words(line);
  if (words.size() != 2) return none(line.size());
  Completion out{.start = line.size() - words[1].size(), .candidates = {}};
  for (const auto mode : slash_command::mode_names()) {
    if (starts_with_nocase(mode, words[1])) out.candidates.push_back(spaced(std::string(mode)));
  }
  return out;
}

Completion complete_prompts_option(std::string_view line) {
  if (line == "/prompts ") return {.start = 9, .candidates = {spaced("--extension")}};
  const auto words = slash_command::whitespace_words(line);
  if (words.size() == 2 && starts_with(words[1], "-") && starts_with("--extension", words[1])) {
    return {.start = line.size() - words[1].size(), .candidates = {spaced("--extension")}};
  }
  return none(line.size());
}

}  // namespace

// These functions run at each completion or hint, not now, so they see the working directory of
// that moment.
PromptHelper::PromptHelper(std::shared_ptr<CompletionCache> cache)
    : PromptHelper(std::move(cache),
                   Sources{.skill_names =
                               [] {
                                 std::error_code ec;
                                 auto cwd = fs::current_path(ec);
                                 std::vector<std::string> names;
                                 for (const auto& skill :
                                      skills::discover_skills(ec ? fs::path() : cwd, config::Config::global())) {
                                   names.push_back(skill.name);
                                 }
                                 return names;
                               },
                           .configured_provider =
                               [] { return config::providers::active_provider_name(config::Config::global()); },
                           .newline_key = [] { return input::newline_key(); }}) {}

// A caller can leave any of the three functions empty, as each is tested before use. The cache
// must not be null, as it is used without a test.
PromptHelper::PromptHelper(std::shared_ptr<CompletionCache> cache, Sources sources)
    : cache_(std::move(cache)), sources_(std::move(sources)) {}

Completion PromptHelper::complete(std::string_view line, std::size_t cursor) const {
  // Completion works at the end of the line only, so the text from start to the cursor is the
  // whole tail.
  if (cursor != line.size()) return none(cursor);
  if (starts_with(line, "/")) {
    if (line.find(' ') == std::string_view::npos) return complete_slash(line);
    if (line.size() <= 6) return line == "/mode " ? complete_mode(line) : none(line.size());
    // The longer name must be tested first: "/prompts" also starts with "/prompt", and "/model"
    // with "/mode", so the reverse order would send them to the wrong completion.
    if (starts_with(line, "/prompts")) return complete_prompts_option(line);
    if (starts_with(line, "/prompt")) return complete_prompt(line);
    if (starts_with(line, "/model")) return complete_model(line);
    if (starts_with(line, "/mode")) return complete_mode(line);
    if (starts_with(line, "/skills ")) return complete_skills(line);
    return none(line.size());
  }
  const auto words = slash_command::whitespace_words(line);
  if (words.empty()) return none(line.size());
  const auto& last = words.back();
  if (last == "/" || starts_with(last, "-") || last.find('=') != std::string::npos) return none(line.size());
  auto found = complete_path_word(last);
  // The word ends the line only when no blank follows it; otherwise complete at the cursor.
  const std::size_t word_start = line.size() >= last.size() && line.substr(line.size() - last.size()) == last
                                     ? line.size() - last.size()
                                     : line.size();
  if (word_start == line.size()) return none(line.size());
  // From an offset in the word to one in the line: in "see src/ma" the word starts at 10 - 6 = 4,
  // so a path start of 0 becomes 4.
  found.start += word_start;
  return found;
}

Completion PromptHelper::complete_prompt(std::string_view line) const {
  const auto rest = from_byte(line, 8);
  const auto words = slash_command::whitespace_words(line);
  auto names_with_prefix = [&](std::string_view prefix) {
    Completion out{.start = 8, .candidates = {}};
    std::shared_lock guard(cache_->lock);
    for (const auto& [extension, names] : cache_->prompts) {
      for (const auto& name : names) {
        if (starts_with(name, prefix)) out.candidates.push_back(plain(name));
      }
    }
    return out;
  };
  if (line == "/prompt ") return names_with_prefix("");
  // A second word with no blank after it is a prompt name still being typed; once a blank follows,
  // its arguments come next.
  if (words.size() == 2 && line.back() != ' ') return names_with_prefix(base::trim_whitespace(rest));
  const std::string& last = words.back();
  if (starts_with(last, "-")) {
    if (starts_with("--info", last)) return {.start = line.size() - last.size(), .candidates = {plain("--info")}};
    return none(line.size());
  }
  if (words.size() <= 1) return none(line.size());

  // Arguments of a named prompt.
  const auto arg_words = slash_command::whitespace_words(rest);
  if (arg_words.empty()) return none(line.size());
  const std::string& name = arg_words[0];
  std::vector<PromptArgumentInfo> arguments;
  {
    std::shared_lock guard(cache_->lock);
    const auto info = cache_->prompt_info.find(name);
    if (info == cache_->prompt_info.end() || !info->second.arguments) return none(line.size());
    // Copied under the lock, so that the filtering below can run without it.
    arguments = *info->second.arguments;
  }
  std::vector<std::string> used;
  for (std::size_t i = 1; i < arg_words.size(); ++i) {
    // The loop starts at 1 to pass over the prompt name. "a=1" marks "a" as used, so it is not
    // offered again.
    if (auto eq = arg_words[i].find('='); eq != std::string::npos) used.push_back(arg_words[i].substr(0, eq));
  }
  auto is_used = [&](const std::string& n) { return std::find(used.begin(), used.end(), n) != used.end(); };
  auto next_arguments = [&] {
    Completion out{.start = line.size(), .candidates = {}};
    // Optional arguments are offered only when no required one is left: with a required and b
    // optional, b appears once "a=" is on the line.
    for (bool required : {true, false}) {
      for (const auto& a : arguments) {
        if (a.required == required && !is_used(a.name)) out.candidates.push_back(plain(a.name + "="));
      }
      if (!out.candidates.empty()) break;
    }
    return out;
  };
  const std::string& l = arg_words.back();
  if (!l.empty() && (l[0] == '/' || l[0] == '=' || l[0] == '\\')) return none(line.size());
  if (l.find('=') != std::string::npos) return next_arguments();
  Completion out{.start = line.size() - l.size(), .candidates = {}};
  for (const auto& a : arguments) {
    if (starts_with(a.name, l) && !is_used(a.name)) out.candidates.push_back(plain(a.name + "="));
  }
  if (!out.candidates.empty()) return out;
  // In "/prompt build " the last word is the name itself; if no argument begins with it, the
  // unused arguments are offered at the end of the line.
  if (l.empty() || l == name) return next_arguments();
  return none(line.size());
}

Completion PromptHelper::complete_model(std::string_view line) const {
  // The rest after "/model" without its leading white space.
  std::string_view r = from_byte(line, 6);
  const auto trimmed = base::trim_whitespace(r);
  // Moves r by the distance to the trimmed view, which drops the blanks in front but keeps those
  // behind, as a blank at the end changes what is offered.
  r = trimmed.empty() ? std::string_view() : r.substr(static_cast<std::size_t>(trimmed.data() - r.data()));
  auto providers = [&](std::string_view prefix) {
    // The prefix has to be the tail of the line: for "/model --provider op", 20 - 2 = 18.
    Completion out{.start = line.size() - prefix.size(), .candidates = {}};
    std::shared_lock guard(cache_->lock);
    for (const auto& name : cache_->provider_names) {
      if (starts_with(name, prefix)) out.candidates.push_back(spaced(name));
    }
    return out;
  };
  auto models = [&](const std::string& provider, std::string_view prefix) {
    Completion out{.start = line.size() - prefix.size(), .candidates = {}};
    std::shared_lock guard(cache_->lock);
    const auto found = cache_->models.find(provider);
    if (found == cache_->models.end()) return out;
    for (const auto& name : found->second) {
      if (starts_with(name, prefix)) out.candidates.push_back(spaced(name));
    }
    return out;
  };
  if (r == "--provider") return none(line.size());
  if (starts_with(r, "--provider ")) {
    const auto v = base::trim_whitespace(r.substr(10));
    const auto words = slash_command::whitespace_words(v);
    if (words.empty()) return providers("");
    // A blank at the end closes the word before it: "--provider x" still looks for providers
    // starting with "x", while "--provider x " lists the models of "x".
    const bool ends_blank = line.back() == ' ';
    if (words.size() == 1 && !ends_blank) return providers(words[0]);
    return models(words[0], ends_blank || words.size() < 2 ? std::string_view() : std::string_view(words[1]));
  }
  if (starts_with(r, "--")) {
    if (r.size() <= 10 && starts_with("--provider", r)) {
      return {.start = line.size() - r.size(), .candidates = {spaced("--provider")}};
    }
    return none(line.size());
  }
  std::string provider;
  {
    std::shared_lock guard(cache_->lock);
    provider = cache_->current_provider;
    // This runs while the shared lock is held, so the function must not wait for an exclusive lock
    // on the cache.
    if (provider.empty() && sources_.configured_provider) provider = sources_.configured_provider().value_or("");
  }
  return models(provider, r);
}

Completion PromptHelper::complete_skills(std::string_view line) const {
  const auto names = sources_.skill_names ? sources_.skill_names() : std::vector<std::string>{};
  // The word after the last blank is completed, so several names can follow one another. The
  // caller has made sure of a blank, as the line starts with "/skills ".
  const auto prefix = line.substr(line.rfind(' ') + 1);
  Completion out{.start = line.size() - prefix.size(), .candidates = {}};
  for (const auto& name : names) {
    if (starts_with_nocase(name, prefix)) out.candidates.push_back(spaced(name));
  }
  return out;
}

std::optional<std::string> PromptHelper::hint(std::string_view line, std::size_t) const {
  if (!line.empty()) {
    bool reset = false;
    {
      std::shared_lock guard(cache_->lock);
      reset = cache_->hint_state != HintState::Idle;
    }
    // Typing clears a pending notice. The shared lock is released before the setter is called, and
    // the setter is left alone when the state is already Idle.
    if (reset) cache_->set_hint_state(HintState::Idle);
    return std::nullopt;
  }
  HintState state;
  {
    std::shared_lock guard(cache_->lock);
    state = cache_->hint_state;
  }
  switch (state) {
    case HintState::Idle: {
      char32_t key = sources_.newline_key ? sources_.newline_key() : U'j';
      // Shown as a capital: with "j" the hint reads "Ctrl+J newline". Other characters stay as
      // they are.
      if (key >= U'a' && key <= U'z') key = key - U'a' + U'A';
      std::string text = "Enter to send · Ctrl+";
      base::append_utf8(text, key);
      return text + " newline";
    }
    case HintState::Interrupted:
      return "Interrupted, what should tovan work on instead?";
    default:
      return "Press Ctrl+C again to exit, or type new instructions to continue";
  }
}

Completion complete_path_word(std::string_view word) {
  // Where the path begins, and whether it sits inside an open double quote.
  bool quoted = false;
  std::size_t quote_at = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (!quoted) {
      if (word[i] == '"') {
        quoted = true;
        quote_at = i;
      }
    } else if (word[i] == '\\') {
      // Passes over the escaped character, so that \" does not close the quote.
      ++i;
    } else if (word[i] == '"') {
      quoted = false;
    }
  }
  std::size_t path_start = 0;
  std::string path;
  if (quoted) {
    // The start lies after the quote, so the replacement leaves the opening quote in place.
    path_start = quote_at + 1;
    for (std::size_t i = path_start; i < word.size(); ++i) {
      if (word[i] == '\\' && i + 1 < word.size() && word[i + 1] == '"') {
        path += '"';
        ++i;
      } else {
        path += word[i];
      }
    }
  } else {
    for (std::size_t i = word.size(); i > 0; --i) {
      // Looks back from the end, so the path follows the last break character: "(src/ma" starts at
      // 1.
      if (is_break(word[i - 1])) {
        path_start = i;
        break;
      }
    }
    path = std::string(word.substr(path_start));
  }

  const auto slash = path.rfind('/');
  // Kept as typed, with its slash, to be put back in front of each name. "src/ma" gives "src/" and
  // the prefix "ma".
  const std::string folder_part = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string prefix = slash == std::string::npos ? path : path.substr(slash + 1);

  fs::path folder;
  std::error_code ec;
  if (folder_part == "~/" || folder_part.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    // Only the folder to search gets the home path; the replacement keeps "~/".
    folder = fs::path(home ? home : "") / folder_part.substr(2);
  } else if (folder_part.empty()) {
    folder = fs::current_path(ec);
    if (ec) folder = fs::path();
  } else if (fs::path(folder_part).is_absolute()) {
    folder = folder_part;
  } else {
    auto cwd = fs::current_path(ec);
    folder = ec ? fs::path(folder_part) : cwd / folder_part;
  }

  Completion out{.start = path_start, .candidates = {}};
  // The overloads with ec report errors without throwing, so a folder that is missing or cannot be
  // read gives no candidates.
  if (!fs::is_directory(folder, ec)) return out;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  const auto lower_prefix = base::ascii_lower(prefix);
  for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    if (!base::is_valid_utf8(name)) continue;
    // Case is ignored for ASCII letters, and the replacement then brings the name's real case.
    if (base::ascii_lower(name).rfind(lower_prefix, 0) != 0) continue;
    std::error_code status_ec;
    const bool is_folder = it->is_directory(status_ec);
    if (status_ec) continue;
    std::string replacement = folder_part + name + (is_folder ? "/" : "");
    if (quoted) {
      std::string escaped;
      for (char c : replacement) {
        if (c == '"') escaped += '\\';
        escaped += c;
      }
      replacement = std::move(escaped);
    } else if (std::any_of(replacement.begin(), replacement.end(), is_break)) {
      // A name such as "my file" gets an opening quote, as a blank would otherwise end the path.
      replacement.insert(replacement.begin(), '"');
    }
    out.candidates.push_back({.display = name, .replacement = std::move(replacement)});
  }
  // Folder entries come in no set order.
  std::sort(out.candidates.begin(), out.candidates.end(),
            [](const auto& a, const auto& b) { return a.display < b.display; });
  return out;
}

}  // namespace tovan::input
