/*
 * Turns JSON nodes into catalog records. from_json reads the fields through an ObjectReader and
 * hands nested values to the small readers above it. Field reads return plain values, so their
 * failures come out through finish, and a record must not be used before that call. Unknown
 * modality names are tolerated, but an unknown thinking mode is an error.
 */
#include "tovan/canonical/canonical_model.hpp"

#include <array>

#include "tovan/base/try.hpp"
#include "tovan/json/object_reader.hpp"

namespace tovan::canonical {

namespace {

constexpr std::array<std::pair<std::string_view, ThinkingMode>, 3> kThinkingModes = {{
    {"enabled", ThinkingMode::Enabled},
    {"adaptive", ThinkingMode::Adaptive},
    {"always_on_adaptive", ThinkingMode::AlwaysOnAdaptive},
}};

// Written by hand beside the table above, so a new mode has to be added in both places.
constexpr std::string_view kThinkingExpected = "one of `enabled`, `adaptive`, `always_on_adaptive`";

// The node serves only to place the error; the name is matched exactly, including case.
json::Result<ThinkingMode> mode_named(const json::Node& at, std::string_view name) {
  for (const auto& [text, mode] : kThinkingModes) {
    if (text == name) return mode;
  }
  return std::unexpected(at.error("unknown variant `" + std::string(name) + "`, expected " +
                                  std::string(kThinkingExpected)));
}

// A bare name, or an object holding the name as its one key with a null value.
json::Result<ThinkingMode> read_thinking_mode(const json::Node& n) {
  if (n.is_string()) {
    TOVAN_TRY(auto text, json::decode<std::string>(n));
    return mode_named(n, text);
  }
  // {"adaptive":null} reads the same as "adaptive". The size check also guarantees that the first
  // member exists before it is dereferenced.
  if (n.is_object() && n.size() == 1) {
    const auto member = *n.members().begin();
    // Tested before the name, so {"adaptive":1} is refused for its value even though the mode is
    // known.
    if (!member.value.is_null()) return std::unexpected(member.value.invalid_type("unit variant"));
    return mode_named(n, member.key);
  }
  return std::unexpected(n.invalid_type("enum ThinkingMode"));
}

// Kinds the program does not know are dropped, not refused.
json::Result<std::vector<Modality>> read_modalities(const json::Node& n) {
  if (!n.is_array()) return std::unexpected(n.invalid_type("a sequence"));
  std::vector<Modality> out;
  for (const auto& element : n.elements()) {
    // An element that is not a string fails the whole list; only unknown words are skipped.
    // ["text","other"] gives just Text.
    TOVAN_TRY(auto text, json::decode<std::string>(element));
    static constexpr std::array<std::pair<std::string_view, Modality>, 5> kKinds = {{
        {"text", Modality::Text},
        {"image", Modality::Image},
        {"audio", Modality::Audio},
        {"video", Modality::Video},
        {"pdf", Modality::Pdf},
    }};
    // The names in the table differ, so an element adds at most one kind. Repeats in the text are
    // kept, in their order.
    for (const auto& [name, kind] : kKinds) {
      if (name == text) out.push_back(kind);
    }
  }
  return out;
}

json::Result<Modalities> read_modality_lists(const json::Node& n) {
  json::ObjectReader r(n, "struct Modalities");
  Modalities m;
  // A missing list becomes an empty one, so a record may name its inputs without its outputs.
  m.input = r.defaulted("input", std::vector<Modality>{}, read_modalities);
  m.output = r.defaulted("output", std::vector<Modality>{}, read_modalities);
  return r.finish(std::move(m));
}

// All four prices are optional, so a missing price stays distinct from a stated 0 here.
json::Result<Pricing> read_pricing(const json::Node& n) {
  json::ObjectReader r(n, "struct Pricing");
  Pricing p;
  p.input = r.optional<double>("input");
  p.output = r.optional<double>("output");
  p.cache_read = r.optional<double>("cache_read");
  p.cache_write = r.optional<double>("cache_write");
  return r.finish(std::move(p));
}

json::Result<Limit> read_limit(const json::Node& n) {
  json::ObjectReader r(n, "struct Limit");
  Limit l;
  // Required once a limit object is present. A record without that object gets a context of 0 from
  // the default in from_json.
  l.context = r.required<std::uint64_t>("context");
  l.output = r.optional<std::uint64_t>("output");
  return r.finish(std::move(l));
}

}  // namespace

json::Result<CanonicalModel> CanonicalModel::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct CanonicalModel");
  CanonicalModel m;
  m.id = r.required<std::string>("id");
  m.name = r.required<std::string>("name");
  m.family = r.optional<std::string>("family");
  m.attachment = r.optional<bool>("attachment");
  m.reasoning = r.optional<bool>("reasoning");
  // The reader is passed in because the value has two accepted forms, a bare name or an object
  // with one key.
  m.thinking_mode = r.optional("thinking_mode", read_thinking_mode);
  m.tool_call = r.defaulted("tool_call", false);
  m.temperature = r.optional<bool>("temperature");
  m.knowledge = r.optional<std::string>("knowledge");
  m.release_date = r.optional<std::string>("release_date");
  m.last_updated = r.optional<std::string>("last_updated");
  m.modalities = r.defaulted("modalities", Modalities{}, read_modality_lists);
  m.open_weights = r.optional<bool>("open_weights");
  // A missing cost gives a Pricing with no prices set, not prices of zero.
  m.cost = r.defaulted("cost", Pricing{}, read_pricing);
  m.limit = r.defaulted("limit", Limit{}, read_limit);
  return r.finish(std::move(m));
}

}  // namespace tovan::canonical
