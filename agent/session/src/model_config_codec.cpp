/*
 * Converts a model configuration to JSON text and back, reading strictly: the parse refuses
 * repeated members, then each known member is checked for type and range before it is set. The
 * settings may be an object or an array whose elements go by position. A caller's normalizer then
 * gets to adjust the result. The reader for stored settings builds on this, turns each failure
 * into an empty result, and for one provider parses the text again to undo the normalizer's
 * changes to two fields.
 */
#include "tovan/json/writer.hpp"
#include "tovan/session/model_config_codec.hpp"

#include <array>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "tovan/base/try.hpp"

namespace tovan::session {

namespace {

// The order matters: take_member switches on the index, and the array form assigns its elements by
// it. A tenth name would fall into take_member's default case and set supports_vision.
constexpr std::array<std::string_view, 9> raw_members{"model_name",     "context_limit", "temperature",
                                                      "max_tokens",     "toolshim",      "toolshim_model",
                                                      "request_params", "reasoning",     "supports_vision"};

// Parses one JSON value followed by nothing but whitespace, refusing a recognised
// top-level member that occurs twice.
template <std::size_t N>
Result<Json> parse_strict(std::string_view text, const std::array<std::string_view, N>& recognised) {
  std::set<std::string> seen;
  std::string duplicate;
  // Repeats have to be caught while parsing, since the finished object holds one value per key.
  // Depth 1 means the outermost object's keys, so a repeat inside request_params passes, as does a
  // repeated name that is not recognised. Returning true keeps every value.
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (auto name : recognised) {
        if (name == key && !seen.insert(key).second && duplicate.empty()) {
          duplicate = key;
        }
      }
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  // Without exceptions, bad text gives a discarded value. This is tested first, so a syntax error
  // is reported ahead of a duplicate.
  if (value.is_discarded()) {
    return fail(ErrorKind::json, "invalid JSON");
  }
  if (!duplicate.empty()) {
    return fail(ErrorKind::json, fmt::format("duplicate field `{}`", duplicate));
  }
  return value;
}

Result<void> type_error(std::string_view member, std::string_view expected) {
  return fail(ErrorKind::json, fmt::format("invalid type for `{}`: expected {}", member, expected));
}

// A number of the right kind outside the member's range.
Result<void> value_error(std::string_view member, std::string_view expected) {
  return fail(ErrorKind::json, fmt::format("invalid value for `{}`: expected {}", member, expected));
}

// Sets one recognised member on the config; `i` is its index in raw_members.
Result<void> take_member(std::size_t i, const Json& v, provider::ModelConfig& c, bool& has_name, bool& has_toolshim) {
  const auto name = raw_members[i];
  switch (i) {
    case 0:
      if (!v.is_string()) {
        return type_error(name, "a string");
      }
      c.model_name = v.get<std::string>();
      has_name = true;
      return {};
    case 1:
      // Checked, then dropped: stored settings never carry a context limit.
      if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0) {
        return value_error(name, "a non-negative integer");
      }
      // is_number_integer holds for signed and unsigned numbers alike: 5 and null pass, 1.5 is a
      // type error, and -1 has already been refused as a value error.
      if (!v.is_null() && !v.is_number_integer()) {
        return type_error(name, "a non-negative integer");
      }
      return {};
    case 2:
      if (v.is_null()) {
        c.temperature.reset();
      } else if (v.is_number()) {
        c.temperature = v.get<float>();
      } else {
        return type_error(name, "a number");
      }
      return {};
    case 3:
      if (v.is_null()) {
        c.max_tokens.reset();
        return {};
      }
      // Unsigned and signed numbers are tested apart, because a huge unsigned one read as signed
      // could wrap into the range. 2147483647 is taken, 2147483648 is a value error, 1.5 is a type
      // error, and -5 is taken by the second test.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()) {
        c.max_tokens = static_cast<std::int32_t>(v.get<std::uint64_t>());
        return {};
      }
      if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
          v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max()) {
        c.max_tokens = static_cast<std::int32_t>(v.get<std::int64_t>());
        return {};
      }
      return v.is_number_integer() ? value_error(name, "a 32-bit integer") : type_error(name, "a 32-bit integer");
    case 4:
      if (!v.is_boolean()) {
        return type_error(name, "a boolean");
      }
      c.toolshim = v.get<bool>();
      has_toolshim = true;
      return {};
    case 5:
      if (v.is_null()) {
        c.toolshim_model.reset();
      } else if (v.is_string()) {
        c.toolshim_model = v.get<std::string>();
      } else {
        return type_error(name, "a string");
      }
      return {};
    case 6:
      if (v.is_null()) {
        c.request_params.reset();
      } else if (v.is_object()) {
        c.request_params = v;
      } else {
        return type_error(name, "an object");
      }
      return {};
    // Indexes 7 and 8 share this branch; both callers keep the index below the size of
    // raw_members.
    default: {
      std::optional<bool>& slot = i == 7 ? c.reasoning : c.supports_vision;
      if (v.is_null()) {
        slot.reset();
      } else if (v.is_boolean()) {
        slot = v.get<bool>();
      } else {
        return type_error(name, "a boolean");
      }
      return {};
    }
  }
}

}  // namespace

std::string serialize_model_config(const provider::ModelConfig& config) {
  Json value = provider::to_json(config);
  // Replaces the temperature that to_json wrote. The float nearest to 0.7 is 0.699999988079071
  // when widened to a double, so the 32-bit value gets a conversion of its own.
  if (config.temperature) value["temperature"] = json::shortest_f32(*config.temperature);
  return conversation::compact_json(value);
}

Result<provider::ModelConfig> deserialize_model_config(std::string_view text, const ModelConfigNormalizer& normalize) {
  TOVAN_TRY(auto parsed, parse_strict(text, raw_members));
  const Json& value = parsed;
  provider::ModelConfig config;
  // Presence is tracked apart from the config, whose fields do not show whether a value was read
  // or is just the default.
  bool has_name = false;
  bool has_toolshim = false;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // A member that matches no name is ignored, so settings with extra members still load.
      for (std::size_t i = 0; i < raw_members.size(); ++i) {
        if (raw_members[i] == key) {
          TOVAN_TRY_VOID(take_member(i, member, config, has_name, has_toolshim));
        }
      }
    }
    if (!has_name) {
      return fail(ErrorKind::json, "missing field `model_name`");
    }
    if (!has_toolshim) {
      return fail(ErrorKind::json, "missing field `toolshim`");
    }
  } else if (value.is_array()) {
    // Arrays of 6 to 9 elements pass; the last three may be left out. The presence flags need no
    // test here, as elements 0 and 4 are either set or refused by take_member.
    if (value.size() < 6) {
      return fail(ErrorKind::json,
                  fmt::format("invalid length {}, expected struct RawModelConfig with 9 elements", value.size()));
    }
    if (value.size() > raw_members.size()) {
      return fail(ErrorKind::json, fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      TOVAN_TRY_VOID(take_member(i, value[i], config, has_name, has_toolshim));
    }
  } else {
    return fail(ErrorKind::json, "invalid type: expected struct RawModelConfig");
  }
  // Done before the normalizer runs, so a context limit that it sets is kept.
  config.context_limit.reset();
  if (normalize) {
    normalize(config);
  }
  return config;
}

std::optional<provider::ModelConfig> read_stored_model_config(std::string_view text,
                                                    const std::optional<std::string>& provider_name,
                                                    const ModelConfigNormalizer& normalize) {
  auto config = deserialize_model_config(text, normalize);
  if (!config) {
    return std::nullopt;
  }
  // An absent provider name compares unequal to the text, so it returns here as well.
  if (provider_name != "azure_foundry") {
    return std::move(*config);
  }
  // The second reading keeps the deployment name and parameters exactly as written.
  static constexpr std::array<std::string_view, 2> azure_members{"model_name", "request_params"};
  // Parsed anew because the normalizer may already have changed these two fields in the config.
  auto parsed = parse_strict(text, azure_members);
  if (!parsed) {
    return std::nullopt;
  }
  const Json* name = nullptr;
  const Json* params = nullptr;
  if (parsed->is_object()) {
    if (auto it = parsed->find("model_name"); it != parsed->end()) {
      name = &*it;
    }
    if (auto it = parsed->find("request_params"); it != parsed->end()) {
      params = &*it;
    }
  } else if (parsed->is_array() && !parsed->empty() && parsed->size() <= 2) {
    name = &(*parsed)[0];
    if (parsed->size() == 2) {
      params = &(*parsed)[1];
    }
  }
  if (name == nullptr || !name->is_string() || (params != nullptr && !params->is_null() && !params->is_object())) {
    return std::nullopt;
  }
  config->model_name = name->get<std::string>();
  if (params != nullptr && params->is_object()) {
    config->request_params = *params;
  } else {
    // Parameters the normalizer may have added are removed when the text has none; the other
    // fields stay as normalized.
    config->request_params.reset();
  }
  return std::move(*config);
}

}  // namespace tovan::session
