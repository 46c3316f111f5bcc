#include "tovan/output/tool_arguments.hpp"

#include <filesystem>
#include <ostream>
#include <vector>

#include "tovan/base/text.hpp"
#include "tovan/os/user_folders.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/full_tool_output.hpp"
#include "tovan/output/style.hpp"
#include "tovan/session/text_utils.hpp"

namespace tovan::output {

using conversation::Json;

namespace {

std::string indent(std::size_t depth) { return std::string(depth * 4, ' '); }

std::string scalar_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return conversation::compact_json(v);
}

void key_line(std::size_t depth, std::string_view key) {
  *console().out << indent(depth) << out_style(key, Style::Dim) << ":\n";
}

std::string label(std::size_t depth, std::string_view key) {
  return indent(depth) + out_style(key, Style::Dim) + ": ";
}

}  // namespace

void print_argument_value(std::string_view label_text, const Json& value, bool debug) {
  auto& out = *console().out;
  const std::size_t label_width = display_width(label_text);
  out << label_text;
  std::string shown;
  if (value.is_null()) {
    shown = out_style("null", Style::Dim);
  } else if (value.is_boolean() || value.is_number()) {
    shown = out_style(conversation::compact_json(value), Style::Yellow);
  } else {
    std::string text = value.is_string() ? value.get<std::string>() : conversation::compact_json(value);
    const auto width = console().terminal_width();
    if (!debug && !full_tool_output() && width) {
      const std::size_t available = *width > label_width ? *width - label_width : 0;
      if (text.size() > available) text = session::truncate_with_ellipsis(text, available);
    }
    shown = out_style(text, Style::Green);
  }
  out << shown << '\n';
}

void print_arguments(const Json& arguments, std::size_t depth, bool debug) {
  if (!arguments.is_object()) return;
  auto& out = *console().out;
  for (const auto& [key, value] : arguments.items()) {
    if (value.is_object()) {
      key_line(depth, key);
      print_arguments(value, depth + 1, debug);
    } else if (value.is_array()) {
      bool nested = false;
      for (const auto& element : value) nested = nested || element.is_array() || element.is_object();
      if (nested) {
        key_line(depth, key);
        for (const auto& element : value) {
          if (element.is_object()) {
            out << indent(depth) << "    - \n";
            print_arguments(element, depth + 2, debug);
          } else {
            out << indent(depth) << "    - " << conversation::compact_json(element) << '\n';
          }
        }
      } else {
        std::string joined;
        bool first = true;
        for (const auto& element : value) {
          if (!first) joined += ", ";
          joined += scalar_text(element);
          first = false;
        }
        print_argument_value(label(depth, key), Json(joined), debug);
      }
    } else {
      print_argument_value(label(depth, key), value, debug);
    }
  }
}

std::string shorten_path(std::string_view path, bool debug) {
  if (debug) return std::string(path);
  std::string result(path);
  if (auto home = os::home_folder(console().env())) {
    const std::filesystem::path p{std::string(path)};
    auto rest = p.begin();
    bool inside = true;
    for (auto h = home->begin(); h != home->end(); ++h) {
      if (h->empty()) continue;  // a trailing separator of the home folder
      if (rest == p.end() || *rest != *h) {
        inside = false;
        break;
      }
      ++rest;
    }
    if (inside) {
      std::filesystem::path tail;
      for (; rest != p.end(); ++rest) tail /= *rest;
      result = "~/" + tail.generic_string();
    }
  }
  if (result.size() <= 60) return result;
  std::vector<std::string_view> parts;
  std::string_view view = result;
  std::size_t start = 0;
  while (true) {
    const auto slash = view.find('/', start);
    parts.push_back(view.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() <= 3) return result;
  std::vector<std::string> kept;
  kept.emplace_back(parts.front());
  for (std::size_t i = 1; i + 2 < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    std::size_t one = 0;
    (void)base::next_code_point(parts[i], one);
    kept.emplace_back(parts[i].substr(0, one));
  }
  kept.emplace_back(parts[parts.size() - 2]);
  kept.emplace_back(parts.back());
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out;
}

}  // namespace tovan::output
