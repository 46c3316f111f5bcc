/*
 * Holds a model's description as plain comparable values, with from_json building the whole from a
 * JSON node. Optional fields keep "not stated" apart from false or zero, while the plain ones take
 * a default when the text leaves them out.
 */
#pragma once
// One record of the built-in model catalog, as the catalog text writes it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovan/json/codec.hpp"
#include "tovan/provider/model_info.hpp"

namespace tovan::canonical {

enum class Modality { Text, Image, Audio, Video, Pdf };

using provider::Pricing;
using provider::ThinkingMode;

struct Modalities {
  std::vector<Modality> input;
  std::vector<Modality> output;
  friend bool operator==(const Modalities&, const Modalities&) = default;
};

struct Limit {
  // Stays 0 when the record has no limit object, so 0 can mean unknown.
  std::uint64_t context = 0;
  std::optional<std::uint64_t> output;
  friend bool operator==(const Limit&, const Limit&) = default;
};

struct CanonicalModel {
  std::string id;  // catalog provider key, "/", model key (which may hold more slashes)
  std::string name;
  std::optional<std::string> family;
  std::optional<bool> attachment;
  std::optional<bool> reasoning;
  std::optional<ThinkingMode> thinking_mode;
  // Reads as false when absent, unlike the optional flags around it.
  bool tool_call = false;
  std::optional<bool> temperature;
  std::optional<std::string> knowledge;
  std::optional<std::string> release_date;
  std::optional<std::string> last_updated;
  Modalities modalities;
  std::optional<bool> open_weights;
  Pricing cost;
  Limit limit;

  // Gives an error when the id or name is missing.
  static json::Result<CanonicalModel> from_json(const json::Node& node);
  friend bool operator==(const CanonicalModel&, const CanonicalModel&) = default;
};

}  // namespace tovan::canonical
