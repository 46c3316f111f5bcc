#pragma once
// Type-to-filter of the configure dialogs' lists: the typed text narrows the items to
// those whose label is similar enough or contains every typed word, best first.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::configure {

// Jaro–Winkler similarity of two texts, by code point: prefix scale 0.1 over at most 4
// characters, the bonus only when the plain Jaro similarity is above 0.7.
[[nodiscard]] double jaro_winkler(std::string_view a, std::string_view b);

// The positions of the labels that stay visible for the typed text, in the order shown:
// every label for a blank text; otherwise those scoring above 0.6 (similarity of the
// lower-cased label and text, plus 1 when the label holds every typed word), highest
// first, equal scores in list order.
[[nodiscard]] std::vector<std::size_t> filter_items(const std::vector<std::string>& labels, std::string_view typed);

}  // namespace tovan::configure
