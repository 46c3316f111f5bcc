/*
 * Declares the texts as views defined elsewhere. tools.cpp copies all but `instructions` while its
 * own namespace-scope objects are initialised, so those definitions have to be
 * constant-initialised to be ready by then.
 */
#pragma once
// The texts the model reads in the tool list.

#include <string_view>

namespace tovan::autovisualiser::descriptions {

extern const std::string_view render_chord;
extern const std::string_view render_donut;
extern const std::string_view render_map;
extern const std::string_view render_mermaid;
extern const std::string_view render_radar;
extern const std::string_view render_sankey;
extern const std::string_view render_treemap;
extern const std::string_view show_chart;
extern const std::string_view donut_values;
extern const std::string_view instructions;

}  // namespace tovan::autovisualiser::descriptions
