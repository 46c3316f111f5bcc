#pragma once
// Feeds fuzz input to a line-fed stream parser the way a body reader would: cut at "\n",
// the last piece passed even without one, then the end of the stream as the stream ends it.
// An answer never marked finished must end in an error.
#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "../src/parsed_line_stream.hpp"

template <class Result, class Parser>
std::vector<Result> feed_lines(Parser& parser, std::string_view text) {
  std::vector<Result> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto nl = text.find('\n', start);
    const auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    parser.feed_line(line, items);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  tovan::wire_formats::end_of_events(parser, items);
  if (!parser.finished() && (items.empty() || items.back())) std::abort();
  return items;
}
