/*
 * Recovers a structured summary from a model's free-form reply and renders it as text. Slices of
 * the reply that could be the summary object are collected in order of likelihood, and the first
 * that parses leniently and decodes to some content wins. Decoding accepts loosely typed fields
 * and then drops blank ones, so a template sees only useful entries. The slices are views into the
 * reply, which must outlive them. When any stage fails, the reply message keeps its original
 * content.
 */
#include "tovan/context_management/structured.hpp"

#include <algorithm>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/context_management/log_target.hpp"
#include "tovan/json/string_scan.hpp"
#include "tovan/log/log.hpp"

namespace tovan::context_management::structured {
namespace {

constexpr std::string_view kClose = "</analysis>";
constexpr std::string_view kFence = "```json";

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

bool is_blank(std::string_view text) {
  // The range from tab to carriage return also covers line feed, vertical tab and form feed. Empty
  // text counts as blank.
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::vector<FileSummary> files_field(const Json& value) {
  std::vector<FileSummary> files;
  if (value.is_null()) {
    return files;
  }
  // A lone value is treated as a list of one, so "files": "a.cpp" works like "files": ["a.cpp"].
  Json elements = value.is_array() ? value : Json::array({value});
  for (const auto& element : elements) {
    if (element.is_object()) {
      FileSummary f;
      if (auto p = element.find("path"); p != element.end()) f.path = value_to_text(*p);
      if (auto s = element.find("summary"); s != element.end()) f.summary = value_to_text(*s);
      if (auto k = element.find("key_code"); k != element.end()) f.key_code = optional_text_field(*k);
      files.push_back(std::move(f));
    } else {
      auto text = value_to_text(element);
      if (!is_blank(text)) {
        // A bare text is taken as the path, with no summary and no code.
        files.push_back(FileSummary{std::move(text), {}, std::nullopt});
      }
    }
  }
  return files;
}

void drop_blank(std::vector<std::string>& list) {
  std::erase_if(list, [](const std::string& s) { return is_blank(s); });
}

void blank_to_none(std::optional<std::string>& text) {
  if (text && is_blank(*text)) {
    text.reset();
  }
}

// Sorts the keys into the known fields, with unknown ones kept in extra, then cleans up. Returns
// nothing when no known field has content, which lets the caller move on to its next candidate.
std::optional<StructuredSummary> decode(const Json& object) {
  StructuredSummary s;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = it.value();
    if (key == "user_intent") s.user_intent = text_list_field(v);
    else if (key == "technical_concepts") s.technical_concepts = text_list_field(v);
    else if (key == "files") s.files = files_field(v);
    else if (key == "errors_and_fixes") s.errors_and_fixes = text_list_field(v);
    else if (key == "problem_solving") s.problem_solving = text_list_field(v);
    else if (key == "user_messages") s.user_messages = text_list_field(v);
    else if (key == "pending_tasks") s.pending_tasks = text_list_field(v);
    else if (key == "current_work") s.current_work = optional_text_field(v);
    else if (key == "next_step") s.next_step = optional_text_field(v);
    else s.extra[key] = v;
  }
  for (auto* list : {&s.user_intent, &s.technical_concepts, &s.errors_and_fixes, &s.problem_solving,
                     &s.user_messages, &s.pending_tasks}) {
    drop_blank(*list);
  }
  // Blank code has to become none first, because the removal below keeps a file as long as
  // key_code is set.
  for (auto& f : s.files) {
    blank_to_none(f.key_code);
  }
  std::erase_if(s.files, [](const FileSummary& f) { return is_blank(f.path) && is_blank(f.summary) && !f.key_code; });
  blank_to_none(s.current_work);
  blank_to_none(s.next_step);
  // extra isn't consulted, so an object holding only unknown keys, such as {"foo": 1}, counts as
  // empty.
  bool empty = s.user_intent.empty() && s.technical_concepts.empty() && s.files.empty() &&
               s.errors_and_fixes.empty() && s.problem_solving.empty() && s.user_messages.empty() &&
               s.pending_tasks.empty() && !s.current_work && !s.next_step;
  if (empty) {
    return std::nullopt;
  }
  return s;
}

// An absent text becomes JSON null, so the key still exists in the template's context.
Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace

// Counts braces outside strings only: in {"a":"}"} the quoted brace is ignored and all nine
// characters are returned. Text after the balancing brace is left out, and an object that never
// closes gives nothing.
std::optional<std::string_view> extract_json_object(std::string_view text) {
  std::string_view rest = base::trim_leading_whitespace(text);
  if (rest.empty() || rest.front() != '{') {
    return std::nullopt;
  }
  int depth = 0;
  json::StringScan scan;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (!scan.outside(c)) {
      continue;
    }
    if (c == '{') {
      // The first character is known to be an opening brace, so depth is 1 before any closing
      // brace is met and can't fall below zero.
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return rest.substr(0, i + 1);
    }
  }
  return std::nullopt;
}

// The closing tag may also be quoted inside the JSON, so the text after each one is tried, from
// the last tag back to the first.
std::vector<std::string_view> summary_candidates(std::string_view raw) {
  std::vector<std::size_t> starts;
  for (auto at = raw.find(kClose); at != std::string_view::npos; at = raw.find(kClose, at + kClose.size())) {
    starts.push_back(at + kClose.size());
  }
  if (starts.empty()) {
    // Without a closing tag the whole reply is searched.
    starts.push_back(0);
  }
  std::vector<std::string_view> candidates;
  for (auto s = starts.rbegin(); s != starts.rend(); ++s) {
    std::string_view tail = raw.substr(*s);
    // An object is accepted only if it contains every closing tag left in the tail. With
    // </analysis>{"a":"</analysis>"} the last tag leaves only "}, which is no object; the first
    // leaves one tag, and the object holds it. An object with fewer tags than the tail was
    // followed by more analysis and is passed over.
    std::size_t k = count_of(tail, kClose);
    std::vector<std::size_t> fences;
    for (auto at = tail.find(kFence); at != std::string_view::npos; at = tail.find(kFence, at + 1)) {
      fences.push_back(at);
    }
    // Later fences come first, since an earlier one may hold only a draft or an example.
    for (auto f = fences.rbegin(); f != fences.rend(); ++f) {
      auto object = extract_json_object(tail.substr(*f + kFence.size()));
      if (object && count_of(*object, kClose) == k) {
        candidates.push_back(*object);
      }
    }
    // Covers an answer that follows the tag directly, without a fence.
    auto object = extract_json_object(tail);
    if (object && count_of(*object, kClose) == k) {
      candidates.push_back(*object);
    }
  }
  // Last resort: a reply that itself begins with an object, taken without the tag count.
  if (auto object = extract_json_object(raw)) {
    candidates.push_back(*object);
  }
  // Removes only neighbours with equal text. A reply that is just a bare object is found by both
  // the tail search and the last resort, and is then decoded once.
  auto last = std::unique(candidates.begin(), candidates.end());
  candidates.erase(last, candidates.end());
  return candidates;
}

std::optional<StructuredSummary> parse_structured_summary(const std::vector<std::string_view>& candidates) {
  for (auto candidate : candidates) {
    auto value = parse_json_lenient(candidate);
    if (!value || !value->is_object()) {
      continue;
    }
    if (auto summary = decode(*value)) {
      return summary;
    }
  }
  return std::nullopt;
}

// Flattens any JSON value into one line of parts joined by "; ", recursing into arrays and
// objects: {"a":[1,2],"b":"x"} gives "a: 1; 2; b: x". Null gives empty text, and numbers and
// booleans keep their JSON spelling.
std::string value_to_text(const Json& value) {
  if (value.is_null()) {
    return {};
  }
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_array()) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += "; ";
      out += value_to_text(value[i]);
    }
    return out;
  }
  if (value.is_object()) {
    std::string out;
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += "; ";
      first = false;
      out += it.key() + ": " + value_to_text(it.value());
    }
    return out;
  }
  return value.dump();
}

// A single value becomes a list of one. Blank elements stay in the list here; decode removes them.
std::vector<std::string> text_list_field(const Json& value) {
  if (value.is_null()) {
    return {};
  }
  if (value.is_array()) {
    std::vector<std::string> out;
    for (const auto& element : value) {
      out.push_back(value_to_text(element));
    }
    return out;
  }
  return {value_to_text(value)};
}

// Only null gives nothing; an empty string is kept as text until decode turns blanks into none.
std::optional<std::string> optional_text_field(const Json& value) {
  if (value.is_null()) {
    return std::nullopt;
  }
  return value_to_text(value);
}

std::string code_fence(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // The fence must be longer than any backtick run inside, or the text could close it early: a run
  // of three gives a fence of four.
  std::string fence(std::max<std::size_t>(3, longest + 1), '`');
  while (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  return fence + "\n" + std::string(text) + "\n" + fence;
}

void register_code_fence_filter(templating::Environment& env) {
  env.add_filter("code_fence", [](const templating::Value& input,
                                  const std::vector<templating::Value>& args) -> templating::Result<templating::Value> {
    if (!args.empty()) {
      return std::unexpected(templating::Error{templating::ErrorKind::bad_argument,
                                               "code_fence takes no arguments", {}, 0});
    }
    // Undefined input becomes an empty fence, and values other than strings are written as JSON.
    std::string text = input.json.is_string() ? input.json.get<std::string>() : (input.undefined ? "" : input.json.dump());
    return templating::Value{Json(code_fence(text)), false};
  });
}

templating::Result<std::string> render_structured_summary(const StructuredSummary& s, const std::string& template_text) {
  // These options drop the line break after a block tag and the white space before it, so loops
  // and conditions in the template leave no blank lines.
  templating::Environment env(templating::Options{.trim_blocks = true, .lstrip_blocks = true});
  register_code_fence_filter(env);
  // A template that doesn't parse ends the call here with its error, before any context is built.
  TOVAN_TRY_VOID(env.add_template("template", template_text));
  Json files = Json::array();
  for (const auto& f : s.files) {
    files.push_back(Json{{"path", f.path}, {"summary", f.summary}, {"key_code", optional_json(f.key_code)}});
  }
  Json context = Json::object();
  context["user_intent"] = s.user_intent;
  context["technical_concepts"] = s.technical_concepts;
  context["files"] = files;
  context["errors_and_fixes"] = s.errors_and_fixes;
  context["problem_solving"] = s.problem_solving;
  context["user_messages"] = s.user_messages;
  context["pending_tasks"] = s.pending_tasks;
  context["current_work"] = optional_json(s.current_work);
  context["next_step"] = optional_json(s.next_step);
  // Copied last, so an extra key would replace a named field of the same name. Summaries from
  // decode can't clash, since known keys never go into extra.
  for (auto it = s.extra.begin(); it != s.extra.end(); ++it) {
    context[it.key()] = it.value();
  }
  return env.render("template", context);
}

}  // namespace tovan::context_management::structured

namespace tovan::context_management::summarize {

void apply_structured_summary(conversation::Message& reply, const std::string& template_text) {
  // Kept in a named variable because the candidates are views into it while they are parsed.
  const std::string raw = reply.as_concat_text();
  auto summary = structured::parse_structured_summary(structured::summary_candidates(raw));
  if (!summary) {
    return;
  }
  auto rendered = structured::render_structured_summary(*summary, template_text);
  if (!rendered) {
    TOVAN_LOG_WARN(kLogTarget, "Failed to render structured compaction summary, keeping raw output: " + rendered.error().text());
    return;
  }
  std::string text = std::string(base::trim_whitespace(*rendered, base::Whitespace::ascii));
  if (text.empty()) {
    TOVAN_LOG_WARN(kLogTarget, "Structured compaction summary rendered empty (broken template override?), keeping raw output");
    return;
  }
  // Every failure has returned by now, so clearing can't lose the reply. All of its content items
  // are replaced, not only the text ones.
  reply.content.clear();
  reply.content.push_back(conversation::TextContent{.text = std::move(text), .meta = std::nullopt, .annotations = std::nullopt});
}

}  // namespace tovan::context_management::summarize
