/*
 * Gives a session a short title drawn from its first user messages. The entry point loads the
 * session with its messages, leaves it alone when the user named it or enough has been said, and
 * takes the title from a recipe when there is one. Otherwise it builds a marked-up prompt and gets
 * an answer either from the model or from a local routine that cuts the messages back out of that
 * prompt. The answer then loses its tags, is reduced to a title, is shortened and goes to the
 * store, in that order.
 */
#include "tovan/session/session_naming.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/model_settings.hpp"
#include "tovan/conversation/conversation.hpp"
#include "tovan/session/log_target.hpp"
#include "tovan/session_context/session_context.hpp"
#include "tovan/log/log.hpp"
#include "tovan/session/active_model.hpp"
#include "tovan/session/prompt_template.hpp"
#include "tovan/session/text_utils.hpp"
#include "tovan/session/thinking_off_completion.hpp"

namespace tovan::session::naming {

namespace {

using conversation::Role;

constexpr std::string_view hints_heading =
    "---BEGIN HINTS (optional signals like the working folder; use them only when they match the subject of the "
    "messages)---";
// These markers are written by naming_prompt and searched for by simple_session_description, so
// the two functions depend on the same text.
constexpr std::string_view messages_start = "---BEGIN USER MESSAGES---";
constexpr std::string_view messages_end = "---END USER MESSAGES---";
constexpr std::string_view instruction = "Generate a short title for the above messages.";

// Both the message limit in generate_session_name and the choice of texts in first_user_messages
// use this test, so they agree on which messages count.
bool counted(const conversation::Message& m) { return m.role == Role::User && m.metadata.user_visible; }

// Content of any other kind gives an empty string, so callers can append the result without
// checking.
std::string text_of(const conversation::MessageContent& item) {
  if (const auto* t = std::get_if<conversation::TextContent>(&item)) {
    return t->text;
  }
  return {};
}

// ASCII is decided by ranges without a Unicode lookup. Beyond it, letters and all three number
// categories count, so '½' is alphanumeric while '_' is not.
bool alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
    return true;
  }
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The whole working folder, when it can be shown as text (the empty folder included).
std::optional<std::string> folder_hint(const std::string& dir) {
  if (!is_valid_utf8(dir)) {
    return std::nullopt;
  }
  return dir;
}

// The fallback for a session without its own model settings when the options supply no builder;
// either failing step is reported as a configuration error.
Result<provider::ModelConfig> configured_model(std::string_view provider_name) {
  const auto& config = config::Config::global();
  auto model = require_active_model(config);
  if (!model) {
    return fail(ErrorKind::config, model.error().message());
  }
  auto settings = config::model::new_for_provider(config, provider_name, *model);
  if (!settings) {
    return fail(ErrorKind::config, settings.error().message());
  }
  return std::move(*settings);
}

constexpr auto npos = std::string_view::npos;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// These are the characters allowed after a tag name's first letter. A hyphen is not among them, so
// "</a-b>" is not taken for a closing tag.
bool tag_name_char(char c) { return ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// The first '>' at or after a position that only grows between calls, so that the text
// is searched once over however many tags open in it.
class NextBracket {
public:
  explicit NextBracket(std::string_view text) : text_(text), at_(text.find('>')) {}
  std::size_t from(std::size_t p) {
    // A remembered '>' at or after p is still the first one there. Once none is left, npos stays
    // the answer for all later positions.
    if (at_ != npos && at_ < p) at_ = text_.find('>', p);
    return at_;
  }

private:
  std::string_view text_;
  std::size_t at_;
};

// The end of a closing tag ("</", a name, ">") that starts at `p`, or npos.
std::size_t closing_tag_end(std::string_view s, std::size_t p) {
  // A letter must follow "</". For "</b>" at position 0, s[2] is 'b', q stops at 3 on '>', and the
  // result is 4, one past the tag.
  if (p + 2 >= s.size() || !ascii_letter(s[p + 2])) return npos;
  std::size_t q = p + 3;
  while (q < s.size() && tag_name_char(s[q])) ++q;
  return q < s.size() && s[q] == '>' ? q + 1 : npos;
}

// The end of the first closing tag that starts at or after a position that only grows.
class NextClosingTag {
public:
  explicit NextClosingTag(std::string_view text) : text_(text) {}
  std::size_t end_from(std::size_t from) {
    // The search runs again only when the remembered tag starts before `from`. Exhaustion is
    // final, which holds because callers never move backwards.
    if (!exhausted_ && (!start_ || *start_ < from)) find(from);
    return exhausted_ ? npos : end_;
  }

private:
  void find(std::size_t from) {
    // A "</" that does not form a whole tag is passed over and the search goes on one character
    // later.
    for (auto p = text_.find("</", from); p != npos; p = text_.find("</", p + 1)) {
      if (const auto end = closing_tag_end(text_, p); end != npos) {
        start_ = p;
        end_ = end;
        return;
      }
    }
    exhausted_ = true;
  }

  std::string_view text_;
  std::optional<std::size_t> start_;
  std::size_t end_ = npos;
  bool exhausted_ = false;
};

// An opening tag, the least text after it and the first closing tag of any name, removed
// wherever they occur; a scan in place of a backtracking expression, whose recursion a long
// answer would run off the stack.
std::string strip_paired_tags(std::string_view s) {
  // For "<b>Hi</b> there", '<' is at 0, '>' at 2, and the closing tag runs from 5 to 9, so only "
  // there" is left.
  std::string out;
  out.reserve(s.size());
  NextBracket bracket(s);
  NextClosingTag closing(s);
  std::size_t copied = 0;
  for (std::size_t p = s.find('<'); p != npos;) {
    std::size_t next = p + 1;
    if (next < s.size() && ascii_letter(s[next])) {
      const auto opened = bracket.from(p + 2);
      const auto end = opened == npos ? npos : closing.end_from(opened + 1);
      if (end == npos) break;  // no later tag closes either
      out.append(s.substr(copied, p - copied));
      // Scanning resumes after the closing tag, whose name is not compared: "<a>x</b>" goes as a
      // whole, and tags inside the removed text are not looked at.
      copied = next = end;
    }
    p = s.find('<', next);
  }
  out.append(s.substr(copied));
  return out;
}

// Every opening or closing tag left on its own.
std::string strip_single_tags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  NextBracket bracket(s);
  std::size_t copied = 0;
  for (std::size_t p = s.find('<'); p != npos;) {
    std::size_t next = p + 1;
    // The name starts one character later in a closing tag, so one letter test serves both kinds.
    const std::size_t name = next < s.size() && s[next] == '/' ? p + 2 : p + 1;
    if (name < s.size() && ascii_letter(s[name])) {
      const auto end = bracket.from(name + 1);
      if (end == npos) break;
      out.append(s.substr(copied, p - copied));
      // In "a <br> b" the tag spans 2 to 5 and copying resumes at 6, leaving two blanks in a row;
      // generate_session_name collapses whitespace afterwards.
      copied = next = end + 1;
    }
    p = s.find('<', next);
  }
  out.append(s.substr(copied));
  return out;
}

}  // namespace

// Returns up to three texts. A counted message without text still takes one of the places, as an
// empty string.
std::vector<std::string> first_user_messages(const session_record::Conversation& conversation) {
  std::vector<std::string> texts;
  for (const auto& m : conversation) {
    if (!counted(m)) {
      continue;
    }
    std::string joined;
    // A flag rather than a test for empty text, so an empty first item is still followed by its
    // line break.
    bool first = true;
    for (const auto& item : m.content) {
      auto kept = conversation::filter_by_audience(item, Role::User);
      if (kept && std::holds_alternative<conversation::TextContent>(*kept)) {
        joined += (first ? "" : "\n") + text_of(*kept);
        first = false;
      }
    }
    texts.push_back(std::move(joined));
    if (texts.size() == 3) {
      break;
    }
  }
  return texts;
}

// Lays out an optional hints block, the messages one per line between the markers, and the
// instruction. A folder that is not valid UTF-8 drops the whole hints block.
std::string naming_prompt(const std::string& working_dir, const std::vector<std::string>& messages) {
  std::string prompt;
  if (auto hint = folder_hint(working_dir)) {
    prompt += fmt::format("{}\nworking folder: {}\n---END HINTS---\n\n", hints_heading, *hint);
  }
  prompt += messages_start;
  prompt += '\n';
  for (std::size_t i = 0; i < messages.size(); ++i) {
    prompt += (i > 0 ? "\n" : "") + messages[i];
  }
  // simple_session_description strips exactly this ending, so a change in its blank lines must be
  // made there too.
  prompt += fmt::format("\n{}\n\n{}", messages_end, instruction);
  return prompt;
}

// Pairs go first so that the text between them goes too: "<think>x</think>T" becomes "T", whereas
// removing single tags first would leave "xT".
std::string strip_tags(std::string_view text) { return strip_single_tags(strip_paired_tags(text)); }

std::string extract_title(std::string_view text) {
  // Fewer than nine words already pass for a title and are returned unchanged, quotes included.
  if (split_whitespace(text).size() < 9) {
    return std::string(text);
  }
  std::vector<std::string> candidates;
  char32_t open = 0;
  char32_t previous = 0;
  bool at_start = true;
  std::string span;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = next_code_point(text, i);
    const bool quote = c == U'"' || c == U'\'' || c == U'`';
    if (open == 0) {
      // A quote opens a span at the start or after a character that is not alphanumeric, so the
      // apostrophe in "it's" opens nothing.
      if (quote && (at_start || !alphanumeric(previous))) {
        open = c;
        span.clear();
      }
    } else if (c == open) {
      // Only the character that opened the span closes it; other quote characters inside are kept
      // as text.
      open = 0;
      auto trimmed = std::string(base::trim_whitespace(span));
      const auto words = split_whitespace(trimmed).size();
      // One quoted word is too little and more than eight are too many; a rejected span is dropped
      // and the scan goes on.
      if (words >= 2 && words <= 8) {
        candidates.push_back(std::move(trimmed));
      }
    } else {
      span.append(text.substr(at, i - at));
    }
    previous = c;
    at_start = false;
  }
  if (!candidates.empty()) {
    // With several fitting spans the last one wins.
    return candidates.back();
  }
  // No quoted span: the last line that is not blank.
  std::optional<std::string> last_line;
  std::size_t start = 0;
  // Equality is allowed for text ending in a line break: the empty piece after it is examined,
  // skipped as blank, and ends the loop.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto trimmed = std::string(base::trim_whitespace(line)); !trimmed.empty()) {
      last_line = std::move(trimmed);
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return last_line ? *last_line : std::string(text);
}

// Makes a title without a model call: the first four words of the message text, so "Fix the login
// bug today" gives "Fix the login bug". A message that yields no words gives "Simple task".
provider::CompletedMessage simple_session_description(std::string_view provider_name,
                                                      const conversation::Message& message) {
  std::string text;
  bool found = false;
  if (message.role == Role::User && message.metadata.user_visible && !message.content.empty()) {
    for (const auto& item : message.content) {
      auto kept = conversation::filter_by_audience(item, Role::User);
      if (kept && std::holds_alternative<conversation::TextContent>(*kept)) {
        text = text_of(*kept);
        found = true;
        break;
      }
    }
  }
  std::string description;
  if (found) {
    std::string_view view = text;
    // Everything up to the start marker, hints included, is dropped; text without the marker is
    // used whole.
    if (auto at = view.find(messages_start); at != std::string_view::npos) {
      view = view.substr(at + messages_start.size());
    }
    while (!view.empty() && (view.front() == '\r' || view.front() == '\n')) {
      view.remove_prefix(1);
    }
    const std::string full_end = fmt::format("{}\n\n{}", messages_end, instruction);
    // The ending with the instruction is tried first, since such a text does not end in the bare
    // marker.
    if (view.ends_with(full_end)) {
      view.remove_suffix(full_end.size());
    } else if (view.ends_with(messages_end)) {
      view.remove_suffix(messages_end.size());
    }
    auto words = split_whitespace(std::string(base::trim_whitespace(view)));
    for (std::size_t i = 0; i < words.size() && i < 4; ++i) {
      description += (i > 0 ? " " : "") + words[i];
    }
  }
  description = description.empty() ? std::string("Simple task") : truncate_with_ellipsis(description, max_title_chars);
  log::debug(kNamingLogTarget, "Generated simple session description, skipped subprocess");
  provider::CompletedMessage answer;
  answer.message = conversation::Message::assistant().with_text(description);
  // No model ran, so the provider's name fills the model field.
  answer.usage.model = std::string(provider_name);
  return answer;
}

// An empty optional means the session was left as it is, not that something failed.
Task<Result<std::optional<SessionNameUpdate>>> generate_session_name(SessionManager manager, std::string session_id,
                                                                     std::shared_ptr<provider::Provider> provider,
                                                                     NamingOptions options) {
  using Out = Result<std::optional<SessionNameUpdate>>;
  TOVAN_CO_TRY(auto loaded, co_await manager.get_session(session_id, true));
  const session_record::Session& session = loaded;
  if (session.user_set_name || session.session_type == session_record::SessionType::Scheduled) {
    co_return Out(std::nullopt);
  }
  if (session.recipe) {
    const auto title_it = session.recipe->find("title");
    const auto title =
        title_it != session.recipe->end() && title_it->is_string() ? std::string(base::trim_whitespace(title_it->get<std::string>())) : "";
    // A session with a recipe never reaches the model: a missing, blank or unchanged title ends
    // the work here.
    if (title.empty() || title == session.name) {
      co_return Out(std::nullopt);
    }
    TOVAN_CO_TRY(auto stored, co_await manager.set_generated_name(session_id, title));
    co_return Out(std::move(stored));
  }
  provider::ModelConfig model;
  if (session.model_config) {
    model = *session.model_config;
  } else {
    TOVAN_CO_TRY(auto built, options.default_model_config ? options.default_model_config(provider->get_name())
                                              : configured_model(provider->get_name()));
    model = std::move(built);
  }
  if (!session.conversation) {
    co_return std::unexpected(Error{ErrorKind::message, "No messages found", 0});
  }
  const auto count = std::count_if(session.conversation->begin(), session.conversation->end(), counted);
  // Where the provider skips the stream retry, naming happens at exactly one counted message;
  // otherwise at up to three. With two messages the first kind stops here and the second goes on.
  if (provider::skips_stream_retry(*provider) ? count != 1 : count >= 4) {
    co_return Out(std::nullopt);
  }
  const auto texts = first_user_messages(*session.conversation);
  auto system = prompt_template::render_template("session_name.md", templating::Json::object());
  if (!system) {
    co_return std::unexpected(Error{ErrorKind::template_engine, system.error().text(), 0});
  }
  auto message = conversation::Message::user().with_text(naming_prompt(session.working_dir, texts));
  provider::CompletedMessage answer;
  // An agent that runs its own tools is not asked for a completion; its title is made locally from
  // the same prompt.
  if (auto* agent = provider->agent_session(); agent != nullptr && agent->runs_own_tools()) {
    answer = simple_session_description(provider->get_name(), message);
  } else {
    // The naming completion runs without tools; the provider sees the named session as current.
    std::vector<conversation::Message> messages;
    messages.push_back(std::move(message));
    auto request = complete_without_thinking(provider, std::move(model), session_id, std::move(*system),
                                             std::move(messages), {});
    auto completed = co_await std::move(request);
    if (!completed) {
      co_return std::unexpected(Error{ErrorKind::provider, completed.error().display(), 0});
    }
    answer = std::move(*completed);
  }
  std::string text;
  for (const auto& item : answer.message.content) {
    text += text_of(item);
  }
  const auto title = truncate_with_ellipsis(extract_title(collapse_whitespace(strip_tags(text))), max_title_chars);
  // The store writes the title only if the user has not named the session while the answer was
  // being made.
  TOVAN_CO_TRY(auto stored, co_await manager.set_generated_name(session_id, title));
  co_return Out(std::move(stored));
}

}  // namespace tovan::session::naming
