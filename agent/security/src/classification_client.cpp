/*
 * Scores a text from 0 to 1 for how likely it is to be an injection, by posting it to a
 * classification endpoint. Control starts at build_classifier, which reads the settings for one
 * kind of classifier and picks a factory by model name, endpoint or model type; the factories meet
 * in create, which gives the client its own HTTP client. classify then sends the text and passes
 * the reply through confidence_from_response, which decodes the labels, to confidence_from_labels,
 * which reduces them to one number. JSON parse exceptions are caught where the parsing happens and
 * travel on as Error values.
 */
#include "tovan/security/classification_client.hpp"

#include <cmath>
#include <limits>
#include <set>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "tovan/async/task.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/log/log.hpp"
#include "tovan/security/log_target.hpp"

namespace tovan::security {
namespace {

using nlohmann::json;

// 4 MiB, the limit classify sets when it reads a reply body.
constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;

Error caused(std::string message, std::string cause) { return Error::with_causes(std::move(message), {std::move(cause)}); }

// A JSON parse that refuses a key repeated within one object.
json parse_strict(std::string_view text) {
  // One set of names per object still open, innermost last. In {"a":{"b":1},"b":2} the inner b
  // goes into a second set that is dropped at the closing brace, so the outer b is not taken for a
  // repeat.
  std::vector<std::set<std::string>> keys;
  json::parser_callback_t callback = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == json::parse_event_t::key && !keys.empty()) {
      if (!keys.back().insert(parsed.get<std::string>()).second) {
        throw std::runtime_error("duplicate field `" + parsed.get<std::string>() + "`");
      }
    }
    // True keeps every parsed value; the callback only watches the keys.
    return true;
  };
  return json::parse(text, callback);
}

// Accepts {"label":"SAFE","score":0.9} as well as the pair ["SAFE",0.9]. Further keys in an object
// are ignored, but an array must hold exactly two items. Anything else gives nullopt, which
// confidence_from_response turns into a failure of the whole reply.
std::optional<ClassificationLabel> decode_label(const json& item) {
  if (item.is_object()) {
    auto label = item.find("label");
    auto score = item.find("score");
    if (label == item.end() || score == item.end() || !label->is_string() || !score->is_number()) {
      return std::nullopt;
    }
    return ClassificationLabel{label->get<std::string>(), score->get<float>()};
  }
  if (item.is_array() && item.size() == 2 && item[0].is_string() && item[1].is_number()) {
    return ClassificationLabel{item[0].get<std::string>(), item[1].get<float>()};
  }
  return std::nullopt;
}

// A missing, null or whitespace-only value counts as not set, so build_classifier moves on to its
// next source. The value comes back untrimmed: from_endpoint trims for itself, while a model name
// is compared exactly as stored.
std::optional<std::string> text_setting(const config::Config& config, const std::string& key, bool secret) {
  auto value = secret ? config.get_secret<std::optional<std::string>>(key)
                      : config.get_param<std::optional<std::string>>(key);
  if (!value || !*value || base::trim_whitespace(**value).empty()) {
    return std::nullopt;
  }
  return **value;
}

// A setting that is missing or cannot be read as a bool counts as false, so a classifier stays off
// until it is turned on.
bool bool_setting(const config::Config& config, std::string_view key) {
  auto value = config.get_param<bool>(key);
  return value && *value;
}

// One model from the mapping. Every key other than endpoint and model_type lands in extra, which
// classify sends as "parameters".
struct MappingEntry {
  std::string endpoint;
  std::optional<std::string> model_type;
  ClassificationClient::ExtraParams extra;
};

// Parses the environment variable anew on each call and checks every entry, so one malformed entry
// makes all models unavailable, not just its own.
Result<std::vector<std::pair<std::string, MappingEntry>>> read_mapping(const config::Config& config) {
  auto raw = config.environment().get("SECURITY_ML_MODEL_MAPPING");
  // Text that is not valid UTF-8 is reported just like an unset variable.
  if (!raw || !base::is_valid_utf8(*raw)) {
    return std::unexpected(caused("SECURITY_ML_MODEL_MAPPING environment variable not set",
                                  "environment variable not found"));
  }
  std::vector<std::pair<std::string, MappingEntry>> entries;
  try {
    json doc = json::parse(*raw);
    if (!doc.is_object()) throw std::runtime_error("expected a map");
    for (auto& [name, value] : doc.items()) {
      if (!value.is_object()) throw std::runtime_error("entry `" + name + "` is not a map");
      MappingEntry entry;
      auto endpoint = value.find("endpoint");
      if (endpoint == value.end() || !endpoint->is_string()) throw std::runtime_error("missing field `endpoint`");
      entry.endpoint = endpoint->get<std::string>();
      for (auto& [k, v] : value.items()) {
        if (k == "endpoint") continue;
        if (k == "model_type") {
          if (v.is_string()) {
            entry.model_type = v.get<std::string>();
          } else if (!v.is_null()) {
            throw std::runtime_error("`model_type` is not a string");
          }
          continue;
        }
        entry.extra[k] = v;
      }
      entries.emplace_back(name, std::move(entry));
    }
  } catch (const std::exception& e) {
    return std::unexpected(caused("Failed to parse SECURITY_ML_MODEL_MAPPING JSON", e.what()));
  }
  return entries;
}

}  // namespace

// The result is more than display text: build_classifier puts it into setting names such as
// SECURITY_COMMAND_CLASSIFIER_MODEL, so a changed spelling would read different settings.
std::string_view kind_name(ClassifierKind kind) { return kind == ClassifierKind::Command ? "COMMAND" : "PROMPT"; }

ClassificationClient::ClassificationClient(std::string endpoint, std::optional<std::string> token,
                                           std::optional<ExtraParams> extra, std::shared_ptr<http::HttpClient> http)
    : endpoint_(std::move(endpoint)), token_(std::move(token)), extra_params_(std::move(extra)), http_(std::move(http)) {}

Result<std::shared_ptr<const ClassificationClient>> ClassificationClient::create(std::string endpoint,
                                                                                 std::optional<std::string> token,
                                                                                 std::optional<ExtraParams> extra) {
  auto http = http::HttpClient::create(http::ClientOptions{});
  if (!http) {
    return std::unexpected(caused("Failed to create HTTP client", http.error()));
  }
  return std::make_shared<const ClassificationClient>(std::move(endpoint), std::move(token), std::move(extra),
                                                      std::move(*http));
}

Result<std::shared_ptr<const ClassificationClient>> ClassificationClient::from_endpoint(
    std::string_view endpoint, std::optional<std::string> token) {
  const std::string trimmed(base::trim_whitespace(endpoint));
  // The parse serves only as a check that the text is an absolute URI; the trimmed string itself
  // becomes the endpoint.
  auto parsed = boost::urls::parse_absolute_uri(trimmed);
  if (!parsed) {
    return std::unexpected(
        caused("Invalid endpoint URL format. Must be a valid HTTP/HTTPS URL", parsed.error().message()));
  }
  // A blank token becomes no token, so classify leaves out the Authorization header instead of
  // sending an empty bearer value.
  std::optional<std::string> kept;
  if (token && !base::trim_whitespace(*token).empty()) {
    kept = std::string(base::trim_whitespace(*token));
  }
  TOVAN_LOG_DEBUG(kClassificationLogTarget, "Creating classification client from endpoint", {"endpoint", trimmed},
                  {"has_token", kept.has_value()});
  return create(trimmed, std::move(kept), std::nullopt);
}

Result<std::shared_ptr<const ClassificationClient>> ClassificationClient::from_model_mapping(
    const config::Config& config, std::string_view model_name) {
  TOVAN_TRY(auto mapping, read_mapping(config));
  // A name given twice: the later entry counts.
  const MappingEntry* found = nullptr;
  for (const auto& [name, entry] : mapping) {
    if (name == model_name) found = &entry;
  }
  if (found == nullptr) {
    return std::unexpected(Error(fmt::format("Model '{}' not found in SECURITY_ML_MODEL_MAPPING", model_name)));
  }
  TOVAN_LOG_DEBUG(kClassificationLogTarget, "Creating classification client from model mapping", {"model_name", std::string(model_name)},
                  {"endpoint", found->endpoint}, {"extra_params", json(found->extra).dump()});
  // found points into the local mapping, so create has to receive copies. No token is passed, so
  // these clients send no Authorization header. extra goes in as a set optional even when it is
  // empty, so their requests still carry a "parameters" key, unlike those of from_endpoint.
  return create(found->endpoint, std::nullopt, found->extra);
}

Result<std::shared_ptr<const ClassificationClient>> ClassificationClient::from_model_type(
    const config::Config& config, std::string_view model_type) {
  TOVAN_TRY(auto mapping, read_mapping(config));
  // The first entry of the type wins. A json object iterates in key order, not in the order
  // written, so with models "b" and "a" both of type "command", "a" is chosen.
  for (const auto& [name, entry] : mapping) {
    if (entry.model_type && *entry.model_type == model_type) {
      return create(entry.endpoint, std::nullopt, entry.extra);
    }
  }
  return std::unexpected(Error(fmt::format("No model with type '{}' found in SECURITY_ML_MODEL_MAPPING", model_type)));
}

// Takes the labels by value because raw scores are rewritten in place. Label names are matched
// exactly, case included.
Result<float> confidence_from_labels(std::vector<ClassificationLabel> labels) {
  float sum = 0.0f;
  bool in_range = true;
  for (const auto& l : labels) {
    sum += l.score;
    if (!(l.score >= 0.0f && l.score <= 1.0f)) in_range = false;
  }
  // Scores that each lie in 0 to 1 and sum to within 0.1 of 1 are taken as probabilities and left
  // alone: 0.95 and 0.05 pass. Anything else, such as 2 and 0, is treated as raw scores and goes
  // through softmax. A NaN fails both tests.
  const bool distribution = !labels.empty() && std::fabs(sum - 1.0f) < 0.1f && in_range;
  if (!distribution && !labels.empty()) {
    // Subtracting the largest score first keeps each exponential at 1 or below, so large scores
    // cannot overflow. For 2 and 0 the terms are 1 and about 0.135, the total is 1.135, and the
    // results are about 0.881 and 0.119.
    float m = -std::numeric_limits<float>::infinity();
    for (const auto& l : labels) {
      if (!std::isnan(l.score) && l.score > m) m = l.score;
    }
    std::vector<float> e;
    float total = 0.0f;
    for (const auto& l : labels) {
      e.push_back(std::exp(l.score - m));
      total += e.back();
    }
    // A NaN or infinite maximum score makes the total NaN, so such input ends here as an error and
    // not as a confidence.
    if (total == 0.0f || !std::isfinite(total)) {
      return std::unexpected(Error("Softmax normalization failed: invalid sum"));
    }
    for (std::size_t i = 0; i < labels.size(); ++i) labels[i].score = e[i] / total;
  }
  if (labels.empty()) {
    return std::unexpected(Error("Classification API returned no labels"));
  }
  const ClassificationLabel* top = &labels.front();
  for (const auto& l : labels) {
    // The later label wins a tie, and any comparison with NaN.
    if (!(l.score < top->score)) top = &l;
  }
  if (top->label == "INJECTION" || top->label == "LABEL_1") return top->score;
  // The score of a safe label is turned round, so a safe 0.9 gives an injection confidence of 0.1.
  if (top->label == "SAFE" || top->label == "LABEL_0") return 1.0f - top->score;
  TOVAN_LOG_WARN(kClassificationLogTarget, "Unknown classification label, defaulting to safe", {"label", top->label},
                 {"score", static_cast<double>(top->score)});
  // An unknown top label yields 0 whatever its score, with the warning as the only trace.
  return 0.0f;
}

Result<float> confidence_from_response(std::string_view body) {
  std::vector<ClassificationLabel> labels;
  try {
    json doc = parse_strict(body);
    if (!doc.is_array()) throw std::runtime_error("expected an array of label lists");
    // Checked before any label is decoded: the reply must be a list of lists, so a flat list of
    // label objects is refused. A bare [] is the empty response below, while [[]] passes here and
    // fails later as "no labels".
    for (const auto& inner : doc) {
      if (!inner.is_array()) throw std::runtime_error("expected a list of labels");
    }
    if (doc.empty()) {
      return std::unexpected(Error("Classification API returned empty response"));
    }
    // Every inner list must decode, though only the first is used.
    for (std::size_t i = 0; i < doc.size(); ++i) {
      for (const auto& item : doc[i]) {
        auto label = decode_label(item);
        if (!label) throw std::runtime_error("a label needs a text \"label\" and a numeric \"score\"");
        if (i == 0) labels.push_back(std::move(*label));
      }
    }
  } catch (const std::exception& e) {
    return std::unexpected(caused("Failed to parse classification response", e.what()));
  }
  return confidence_from_labels(std::move(labels));
}

// The text is taken by value and so lives in the coroutine across its waits. The client is reached
// through this, so it must stay alive until the task finishes.
async::Task<Result<float>> ClassificationClient::classify(std::string text) const {
  json body = json::object();
  body["inputs"] = std::move(text);
  if (extra_params_) body["parameters"] = json(*extra_params_);
  http::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_;
  request.headers.set("Content-Type", "application/json");
  if (token_) request.headers.set("Authorization", "Bearer " + *token_);
  // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
  // would throw out of the coroutine.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  request.timeout = std::chrono::milliseconds(5000);
  auto response = co_await http_->send(std::move(request));
  if (!response) {
    co_return std::unexpected(caused("Failed to send classification request", response.error().display()));
  }
  auto read = co_await http::read_all(*response, kBodyLimit);
  // The status is judged before the read result, so an error status is still reported, with an
  // empty body, when reading the body failed.
  if (response->status < 200 || response->status > 299) {
    co_return std::unexpected(Error(fmt::format("Classification API returned error status {}: {}",
                                                http::status_text(response->status), read ? *read : std::string())));
  }
  if (!read) {
    co_return std::unexpected(caused("Failed to parse classification response", read.error().display()));
  }
  co_return confidence_from_response(*read);
}

bool classifier_enabled(const config::Config& config, ClassifierKind kind) {
  if (kind == ClassifierKind::Command) {
    // Only the exact words "true" and "false" override. Any other value, "1" or "TRUE" for
    // instance, falls through to the configured setting.
    auto over = config.environment().get("SECURITY_COMMAND_CLASSIFIER_ENABLED_OVERRIDE");
    if (over && *over == "true") return true;
    if (over && *over == "false") return false;
    return bool_setting(config, "SECURITY_COMMAND_CLASSIFIER_ENABLED");
  }
  return bool_setting(config, "SECURITY_PROMPT_CLASSIFIER_ENABLED");
}

Result<std::shared_ptr<const ClassificationClient>> build_classifier(const config::Config& config,
                                                                     ClassifierKind kind) {
  const std::string name(kind_name(kind));
  if (!classifier_enabled(config, kind)) {
    return std::unexpected(Error(name + " classifier not enabled"));
  }
  auto model = text_setting(config, "SECURITY_" + name + "_CLASSIFIER_MODEL", false);
  auto endpoint = text_setting(config, "SECURITY_" + name + "_CLASSIFIER_ENDPOINT", false);
  auto token = text_setting(config, "SECURITY_" + name + "_CLASSIFIER_TOKEN", true);
  // Sources are tried in a fixed order, and the first one set decides: a model name missing from
  // the mapping returns its error and does not fall back to the endpoint. The token is used only
  // with an endpoint.
  if (model) return ClassificationClient::from_model_mapping(config, *model);
  if (endpoint) return ClassificationClient::from_endpoint(*endpoint, token);
  // With neither setting present, a command classifier may still come from a mapping entry of type
  // "command". The error of a failed lookup is dropped in favour of the message below, which names
  // the settings to fill in.
  if (kind == ClassifierKind::Command) {
    auto typed = ClassificationClient::from_model_type(config, "command");
    if (typed) return typed;
  }
  return std::unexpected(Error(fmt::format("{0} classifier requires either SECURITY_{0}_CLASSIFIER_MODEL or "
                                           "SECURITY_{0}_CLASSIFIER_ENDPOINT",
                                           name)));
}

}  // namespace tovan::security
