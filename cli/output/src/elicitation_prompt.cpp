/*
 * Asks the user to fill in a form described by a JSON schema and turns the replies into an accept,
 * decline or cancel answer with its content. A form of one single-choice field on a terminal goes
 * to a selection list, one without fields becomes a yes or no question, and the rest is asked
 * field by field. Server text is cleaned for display alone; choices are matched and returned in
 * their raw form. Interrupted prompts end as Cancel, other prompt failures as errors.
 */
#include "tovan/output/elicitation_prompt.hpp"

#include <charconv>
#include <cmath>
#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/base/try.hpp"

namespace tovan::output {

using conversation::ElicitationAction;
using conversation::Json;

namespace {

ElicitationAnswer answer(ElicitationAction action, Json content = Json::object()) {
  return ElicitationAnswer{action, std::move(content)};
}

// The form code keeps references to this object, so it must be a static and not a temporary.
const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A server's text as the form shows it; the answer keeps the text as it came.
std::string form_text(std::string_view text) { return clean_display_text(text); }

std::string labelled(std::string_view name, const std::optional<std::string>& description) {
  return form_text(description ? fmt::format("{} ({})", name, *description) : std::string(name));
}

bool is_required(const Json& schema, std::string_view name) {
  const Json* required = member(schema, "required");
  if (required == nullptr || !required->is_array()) return false;
  for (const auto& r : *required) {
    if (r.is_string() && r.get<std::string>() == name) return true;
  }
  return false;
}

// The choices of the single-choice list; nothing when the form does not apply.
std::optional<std::vector<ChoiceEntry>> choice_entries(const Json& property) {
  std::vector<ChoiceEntry> entries;
  if (const Json* one_of = member(property, "oneOf"); one_of != nullptr && one_of->is_array()) {
    for (const auto& item : *one_of) {
      auto value = text_of(member(item, "const"));
      // One item that cannot be offered gives up the whole list, so the field is asked as a line
      // of text and not as a list with gaps.
      if (!item.is_object() || !value) return std::nullopt;
      entries.push_back({value, form_text(text_of(member(item, "title")).value_or(*value)), ""});
    }
  } else if (const Json* values = member(property, "enum"); values != nullptr && values->is_array()) {
    for (const auto& item : *values) {
      if (!item.is_string()) return std::nullopt;
      entries.push_back({item.get<std::string>(), form_text(item.get<std::string>()), ""});
    }
  } else {
    return std::nullopt;
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

std::string default_text(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_string()) return value.get<std::string>();
  return conversation::compact_json(value);
}

// The whole text must be a number: "+2" gives 2, while "2nd" stops at the n and gives nothing, as
// does a value too large for 64 bits.
std::optional<std::uint64_t> choice_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<Json> as_number(std::string_view text) {
  if (text.starts_with('+')) {
    // from_chars takes no plus sign, so it is removed here; the check for a minus keeps "+-5" from
    // passing as -5.
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  // from_chars reads "inf" and "nan" as numbers, which JSON cannot hold; "12abc" fails because the
  // end of the text is not reached.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(d)) return std::nullopt;
  return Json(d);
}

std::optional<Json> as_integer(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // "3.0" stops at the point, so an integer field does not take it.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return Json(n);
}

enum class LineRead { Line, Cancel };

Result<std::pair<LineRead, std::string>> read_line() {
  const Console& c = console();
  std::string line;
  if (!std::getline(*c.in, line)) {
    if (c.in->bad()) return fail("Failed to read input");
    // At the end of input a person at a terminal has cancelled, while a pipe that ran dry gives an
    // empty line, so the remaining fields fall back to their defaults.
    if (c.in_is_tty) return std::pair{LineRead::Cancel, std::string()};
    return std::pair{LineRead::Line, std::string()};
  }
  if (!base::is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
  return std::pair{LineRead::Line, std::string(base::trim_whitespace(line))};
}

Result<ElicitationAnswer> from_prompt_error(const PromptError& error) {
  if (error.interrupted) return answer(ElicitationAction::Cancel);
  return fail(error.message);
}

std::optional<Result<ElicitationAnswer>> single_choice(const Json& schema, const Json& properties,
                                                       TerminalPrompts& prompts) {
  const Console& c = console();
  // Standard input and standard error must both be terminals. A nullopt, unlike an error, sends
  // the caller on to the other forms.
  if (!c.in_is_tty || !c.err_is_tty || !schema.is_object() || properties.size() != 1) return std::nullopt;
  const auto only = properties.begin();
  const std::string& name = only.key();
  const Json& property = only.value();
  if (!property.is_object()) return std::nullopt;
  auto entries = choice_entries(property);
  if (!entries) return std::nullopt;
  const bool required = is_required(schema, name);
  std::optional<std::size_t> default_at;
  // A default that matches no choice is treated as absent: the list starts at its first entry and,
  // for an optional field, still offers Skip.
  if (auto d = text_of(member(property, "default"))) {
    for (std::size_t i = 0; i < entries->size(); ++i) {
      if ((*entries)[i].value == *d) {
        default_at = i;
        break;
      }
    }
  }
  // Skip carries no value, which is how it is told from a real choice below; choosing it accepts
  // the form with the field left out of the content.
  if (!required && !default_at) entries->push_back({std::nullopt, "Skip", ""});
  const std::string label = labelled(name, text_of(member(property, "description")));
  auto chosen = prompts.select(label, *entries, default_at.value_or(0));
  if (!chosen) return from_prompt_error(chosen.error());
  const auto& entry = (*entries)[*chosen];
  if (!entry.value) return answer(ElicitationAction::Accept);
  Json content = Json::object();
  content[name] = *entry.value;
  return answer(ElicitationAction::Accept, std::move(content));
}

}  // namespace

Result<ElicitationAnswer> prompt_elicitation(std::string_view message, const Json& schema, TerminalPrompts& prompts) {
  const Console& c = console();
  auto& out = *c.out;
  if (!message.empty()) out << '\n' << out_style(form_text(message), Style::Cyan) << '\n';
  const Json* props = member(schema, "properties");
  // Properties that are missing or not an object count as none, which leads to the yes or no
  // question.
  const Json& properties = props != nullptr && props->is_object() ? *props : empty_object();

  if (auto chosen = single_choice(schema, properties, prompts)) return std::move(*chosen);

  if (properties.empty()) {
    auto yes = prompts.confirm(message.empty() ? "Approve this action?" : "Approve?", true);
    if (!yes) return from_prompt_error(yes.error());
    return answer(*yes ? ElicitationAction::Accept : ElicitationAction::Decline);
  }

  Json content = Json::object();
  for (const auto& [name, raw] : properties.items()) {
    // A field whose schema is no object is still asked, as plain text without a default.
    const Json& property = raw.is_object() ? raw : empty_object();
    const std::string type = text_of(member(property, "type")).value_or("string");
    const auto description = text_of(member(property, "description"));
    const Json* default_value = member(property, "default");
    const bool required = is_required(schema, name);

    if (type == "boolean") {
      const bool initial = default_value != nullptr && default_value->is_boolean() && default_value->get<bool>();
      auto yes = prompts.confirm(labelled(name, description), initial);
      if (!yes) return from_prompt_error(yes.error());
      content[name] = *yes;
      continue;
    }

    std::vector<std::string> choices;
    const Json* values = member(property, "enum");
    const bool has_choices = values != nullptr && values->is_array();
    if (has_choices) {
      for (const auto& v : *values) {
        if (v.is_string()) choices.push_back(v.get<std::string>());
      }
      std::string joined;
      for (std::size_t i = 0; i < choices.size(); ++i) joined += (i > 0 ? ", " : "") + choices[i];
      out << "  " << out_style("Options", Style::Dim) << ": " << form_text(joined) << '\n';
    }
    out << out_style(form_text(name), Style::Yellow);
    if (description) out << ' ' << out_style(fmt::format("({})", form_text(*description)), Style::Dim);
    if (required) out << out_style("*", Style::Red);
    if (default_value != nullptr) {
      out << ' ' << out_style(fmt::format("[{}]", form_text(default_text(*default_value))), Style::Dim);
    }
    out << ": ";
    out.flush();
    // A question that could not be written must not wait for a reply the user does not know about;
    // clear() lets later output through again.
    if (!out) {
      out.clear();
      return fail("Failed to flush standard output");
    }

    TOVAN_TRY(auto line, read_line());
    if (line.first == LineRead::Cancel) return answer(ElicitationAction::Cancel);
    const std::string& text = line.second;

    std::optional<Json> value;
    if (!text.empty()) {
      if (has_choices) {
        // An exact match goes before a position: with the choices "2" and "1", typing 2 gives "2"
        // and not the second entry. With "red" and "blue" it gives "blue".
        for (const auto& choice : choices) {
          if (choice == text) value = Json(choice);
        }
        if (!value) {
          // Positions start at 1, so 0 and numbers past the end are turned down before the
          // subtraction.
          if (auto n = choice_number(text); n && *n >= 1 && *n <= choices.size()) value = Json(choices[*n - 1]);
        }
      }
      if (!value) {
        if (type == "number") {
          // Text that is no number leaves the value empty: an optional field is then left out, and
          // a required one fails the check below.
          value = as_number(text);
        } else if (type == "integer") {
          value = as_integer(text);
        } else {
          value = Json(text);
        }
      }
    } else if (default_value != nullptr && !default_value->is_null()) {
      // An empty reply takes the default in its own JSON type, without going through the text
      // parsing; a null default counts as none.
      value = *default_value;
    }
    if (value) content[name] = std::move(*value);
    // The first missing required field declines the whole form, and the replies given so far are
    // dropped.
    if (required && !content.contains(name)) {
      out << out_style(fmt::format("Required field '{}' is missing", form_text(name)), Style::Red) << '\n';
      return answer(ElicitationAction::Decline);
    }
  }
  out << '\n';
  return answer(ElicitationAction::Accept, std::move(content));
}

Result<ElicitationAnswer> prompt_elicitation(std::string_view message, const Json& schema) {
  LinePrompts prompts;
  return prompt_elicitation(message, schema, prompts);
}

}  // namespace tovan::output
