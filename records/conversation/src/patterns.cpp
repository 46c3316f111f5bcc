// Wraps PCRE2 in a Pattern that searches, captures and replaces, and uses it to sort and clean
// model and tool names and to read tool calls written as tags in plain text. The patterns
// namespace keeps its patterns as function-local statics, compiled on first use and then shared by
// the callers. Matches hold byte offsets, so their groups must be read with the same subject they
// were found in. The width macro has to come before pcre2.h, which uses it to pick the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "tovan/conversation/patterns.hpp"

#include <pcre2.h>
#include <tovan/base/text.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>

#include "uuid.hpp"

namespace tovan::conversation {

namespace {
pcre2_code* code(void* p) { return static_cast<pcre2_code*>(p); }
}  // namespace

Pattern::Pattern(std::string_view source) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), PCRE2_UTF | PCRE2_UCP, &error,
                        &offset, nullptr);
  if (code_ == nullptr) {
    // The patterns are fixed; one that does not compile is a programming error.
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    std::fprintf(stderr, "pattern failed to compile at %zu: %s\n", static_cast<size_t>(offset),
                 reinterpret_cast<const char*>(message));
    std::abort();
  }
}

Pattern::~Pattern() { pcre2_code_free(code(code_)); }

// An index out of range and a group that took no part in the match both give an empty view, just
// like a group that matched nothing. The view points into the subject and must not outlive it.
std::string_view Pattern::Match::group(std::string_view subject, size_t i) const {
  if (i >= groups.size() || !groups[i]) {
    return {};
  }
  return subject.substr(groups[i]->first, groups[i]->second - groups[i]->first);
}

// Searches from a byte offset but with the whole subject in view, so ^ does not match at a later
// start. A negative result, be it no match or an error, gives nothing. The match data is made anew
// for each call, so calls share only the compiled pattern.
std::optional<Pattern::Match> Pattern::find(std::string_view subject, size_t start) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code(code_), nullptr);
  const int rc = pcre2_match(code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                             data, nullptr);
  if (rc < 0) {
    pcre2_match_data_free(data);
    return std::nullopt;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const uint32_t count = pcre2_get_ovector_count(data);
  Match m;
  m.groups.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (ovector[2 * i] != PCRE2_UNSET) {
      m.groups[i] = std::pair<size_t, size_t>{ovector[2 * i], ovector[2 * i + 1]};
    }
  }
  pcre2_match_data_free(data);
  return m;
}

bool Pattern::search(std::string_view subject) const { return find(subject).has_value(); }

std::vector<Pattern::Match> Pattern::find_all(std::string_view subject) const {
  std::vector<Match> out;
  size_t start = 0;
  while (start <= subject.size()) {
    auto m = find(subject, start);
    if (!m) {
      break;
    }
    // Copies the offsets out, since the next line moves the match away.
    const auto [b, e] = *m->groups[0];
    out.push_back(std::move(*m));
    if (e == b) {
      // An empty match moves on by one character.
      if (e >= subject.size()) {
        break;
      }
      // Steps over a whole UTF-8 character: a start in the middle of one is an offset that PCRE2
      // refuses in UTF mode.
      int32_t i = static_cast<int32_t>(e);
      UChar32 c = 0;
      U8_NEXT(reinterpret_cast<const uint8_t*>(subject.data()), i, static_cast<int32_t>(subject.size()), c);
      start = static_cast<size_t>(i);
    } else {
      start = e;
    }
  }
  return out;
}

// An unknown name gives 0. That cannot be mistaken for a named group, since group 0 is the whole
// match.
size_t Pattern::group_number(std::string_view name) const {
  const std::string n(name);
  const int rc = pcre2_substring_number_from_name(code(code_), reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  return rc < 0 ? 0 : static_cast<size_t>(rc);
}

namespace {

// Guesses the output size and, if it is too small, lets PCRE2 report the length it needs, resizes
// and tries once more. An error gives the subject back unchanged. In the replacement, $1 and the
// like stand for groups.
std::string substitute(void* c, std::string_view subject, std::string_view replacement, uint32_t options) {
  std::string out(subject.size() + replacement.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(code(c), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                    options | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, nullptr,
                                    reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.resize(length);
      continue;
    }
    if (rc < 0) {
      return std::string(subject);
    }
    out.resize(length);
    return out;
  }
  return std::string(subject);
}

}  // namespace

std::string Pattern::replace_all(std::string_view subject, std::string_view replacement) const {
  return substitute(code_, subject, replacement, PCRE2_SUBSTITUTE_GLOBAL);
}

std::string Pattern::replace_first(std::string_view subject, std::string_view replacement) const {
  return substitute(code_, subject, replacement, 0);
}

namespace patterns {

// The name part must begin the text or follow a dash or slash, and its number must end there:
// "openai/gpt-5.1" and "o3-mini" match, "gpt-50" and "foo3" do not.
const Pattern& reasoning_family() {
  static const Pattern p(R"((?i)(?:^|[-/])(?:o\d+(?:$|-)|gpt-(?:5|6)(?:$|[-.])))");
  return p;
}

const Pattern& effort_suffix() {
  static const Pattern p(R"((?i)^(?P<base>.+)-(?P<effort>none|low|medium|high|xhigh)$)");
  return p;
}

const Pattern& invalid_tool_name_chars() {
  static const Pattern p(R"([^a-zA-Z0-9_-])");
  return p;
}

const Pattern& valid_tool_name() {
  static const Pattern p(R"(^[a-zA-Z0-9_-]+$)");
  return p;
}

std::span<const Pattern* const> version_suffixes() {
  static const Pattern a(R"(-latest$)"), b(R"(-\d{8}$)"), c(R"(@\d{8}$)"), d(R"(-\d{4}$)"),
      e(R"(-\d{4}-\d{2}-\d{2}$)"), f(R"(-bedrock$)");
  static const Pattern* const list[] = {&a, &b, &c, &d, &e, &f};
  return list;
}

// The third group keeps a date from being split: "-3-5-" matches, but in "-4-20250514" the digit
// after the second dash is followed by another digit.
const Pattern& version_pair() {
  static const Pattern p(R"(-(\d)-(\d)(-|@|$))");
  return p;
}

// Group 1 is the version in both forms of each family, which claude_name_of relies on.
std::span<const ClaudeFamily> claude_families() {
  static const Pattern sv(R"(claude-([0-9.-]+)-sonnet)"), sf(R"(claude-sonnet-([0-9.-]+))");
  static const Pattern ov(R"(claude-([0-9.-]+)-opus)"), of(R"(claude-opus-([0-9.-]+))");
  static const Pattern hv(R"(claude-([0-9.-]+)-haiku)"), hf(R"(claude-haiku-([0-9.-]+))");
  static const Pattern fv(R"(claude-([0-9.-]+)-fable)"), ff(R"(claude-fable-([0-9.-]+))");
  static const ClaudeFamily list[] = {
      {&sv, &sf, "sonnet"}, {&ov, &of, "opus"}, {&hv, &hf, "haiku"}, {&fv, &ff, "fable"}};
  return list;
}

}  // namespace patterns

bool is_reasoning_family(std::string_view model_name) { return patterns::reasoning_family().search(model_name); }

std::string normalize_model_name(std::string_view model_name) {
  std::string name = patterns::version_pair().replace_all(model_name, "-$1.$2$3");
  // Repeats until a pass changes nothing, because suffixes can be stacked.
  // "claude-sonnet-4-5-20250929-bedrock" first becomes "claude-sonnet-4.5-20250929-bedrock"; one
  // pass drops "-bedrock", and only the next finds the date at the end, leaving
  // "claude-sonnet-4.5".
  for (;;) {
    const std::string before = name;
    for (const Pattern* suffix : patterns::version_suffixes()) {
      name = suffix->replace_first(name, "");
    }
    if (name == before) {
      return name;
    }
  }
}

std::optional<ClaudeName> claude_name_of(std::string_view model_name) {
  for (const auto& entry : patterns::claude_families()) {
    for (const Pattern* form : {entry.version_first, entry.family_first}) {
      if (auto m = form->find(model_name)) {
        return ClaudeName{entry.family, std::string(m->group(model_name, 1))};
      }
    }
  }
  return std::nullopt;
}

// Puts one underscore for each character, not each byte, that is not allowed: "get weather!"
// becomes "get_weather_".
std::string clean_tool_name(std::string_view name) {
  std::string cleaned = patterns::invalid_tool_name_chars().replace_all(name, "_");
  if (cleaned.size() > 128) {
    cleaned.resize(128);  // all ASCII after the replacement
  }
  return cleaned;
}

bool is_valid_tool_name(std::string_view name) { return patterns::valid_tool_name().search(name); }

namespace {

}  // namespace

TextToolCalls parse_text_tool_calls(std::string_view text) {
  // Compiled on each call, as the format's parser does.
  const Pattern function(R"(<function=([^>]+)>([\s\S]*?)</function>)");
  const Pattern parameter(R"(<parameter=([^>]+)>([\s\S]*?)</parameter>)");
  TextToolCalls out;
  if (auto pos = text.find("<function="); pos != std::string_view::npos) {
    auto leading = base::trim_whitespace(text.substr(0, pos));
    if (!leading.empty()) {
      out.leading_text = std::string(leading);
    }
  }
  for (const auto& m : function.find_all(text)) {
    const std::string name(base::trim_whitespace(m.group(text, 1)));
    const std::string_view body = m.group(text, 2);
    Json arguments = Json::object();
    for (const auto& p : parameter.find_all(body)) {
      arguments[std::string(base::trim_whitespace(p.group(body, 1)))] = std::string(base::trim_whitespace(p.group(body, 2)));
    }
    ToolRequest request;
    request.id = detail::uuid_v4();
    // A bad name still yields a request, holding an error in place of the call, so the caller sees
    // it rather than losing it.
    if (is_valid_tool_name(name)) {
      request.tool_call = CallToolRequestParams{std::nullopt, name, std::move(arguments), std::nullopt, std::nullopt};
    } else {
      request.tool_call = std::unexpected(ErrorData{
          kInvalidRequest,
          "The provided function name '" + name + "' had invalid characters, it must match this regex [a-zA-Z0-9_-]+",
          std::nullopt});
    }
    out.requests.push_back(std::move(request));
  }
  return out;
}

}  // namespace tovan::conversation
