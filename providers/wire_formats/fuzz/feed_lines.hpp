#pragma once
// Feeds fuzz input to a line-fed stream parser the way a body reader would: cut at "\n",
// the last piece passed even without one, then the end of the stream.
#include <cstddef>
#include <string_view>
#include <vector>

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
  parser.finish(items);
  return items;
}
