#include "tovan/configure/item_filter.hpp"

#include <algorithm>
#include <cctype>
#include <numeric>

#include <tovan/base/text.hpp>

namespace tovan::configure {
namespace {

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out.push_back(base::next_code_point(text, i));
  return out;
}

double jaro(const std::u32string& a, const std::u32string& b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t longer = std::max(a.size(), b.size());
  const std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;
  std::vector<bool> a_matched(a.size(), false);
  std::vector<bool> b_matched(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > window ? i - window : 0;
    const std::size_t to = std::min(b.size(), i + window + 1);
    for (std::size_t j = from; j < to; ++j) {
      if (b_matched[j] || a[i] != b[j]) continue;
      a_matched[i] = b_matched[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  const double t = static_cast<double>(transpositions) / 2.0;
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
}

bool holds_every_word(std::string_view label, std::string_view typed) {
  std::size_t i = 0;
  while (i < typed.size()) {
    while (i < typed.size() && std::isspace(static_cast<unsigned char>(typed[i]))) ++i;
    std::size_t end = i;
    while (end < typed.size() && !std::isspace(static_cast<unsigned char>(typed[end]))) ++end;
    if (end > i && label.find(typed.substr(i, end - i)) == std::string_view::npos) return false;
    i = end;
  }
  return true;
}

}  // namespace

double jaro_winkler(std::string_view a, std::string_view b) {
  const std::u32string x = code_points(a);
  const std::u32string y = code_points(b);
  const double similarity = jaro(x, y);
  if (similarity <= 0.7) return similarity;
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < x.size() && prefix < y.size() && x[prefix] == y[prefix]) ++prefix;
  return similarity + static_cast<double>(prefix) * 0.1 * (1.0 - similarity);
}

std::vector<std::size_t> filter_items(const std::vector<std::string>& labels, std::string_view typed) {
  const std::string text = base::ascii_lower(typed);
  std::vector<std::size_t> order(labels.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (base::trim_whitespace(text).empty()) return order;
  std::vector<double> scores(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string label = base::ascii_lower(labels[i]);
    scores[i] = jaro_winkler(label, text) + (holds_every_word(label, text) ? 1.0 : 0.0);
  }
  std::erase_if(order, [&](std::size_t i) { return !(scores[i] > 0.6); });
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  return order;
}

}  // namespace tovan::configure
