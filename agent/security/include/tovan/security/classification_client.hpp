#pragma once
// The client of one outside text-classification service: posts a text and turns the
// service's label scores into one injection confidence between 0 and 1. Also the
// configured classifiers of the two kinds (shell commands and user prompts).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovan/async/task.hpp"
#include "tovan/base/error.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::config {
class Config;
}
namespace tovan::http {
class HttpClient;
}

namespace tovan::security {

enum class ClassifierKind { Command, Prompt };

// "COMMAND" or "PROMPT": part of the setting names and the error texts.
[[nodiscard]] std::string_view kind_name(ClassifierKind kind);

struct ClassificationLabel {
  std::string label;
  float score = 0.0f;
};

class ClassificationClient {
public:
  using ExtraParams = std::map<std::string, nlohmann::json>;

  static Result<std::shared_ptr<const ClassificationClient>> create(std::string endpoint,
                                                                    std::optional<std::string> token,
                                                                    std::optional<ExtraParams> extra_params);
  // The endpoint and the token are trimmed; the endpoint must parse as an absolute URL.
  static Result<std::shared_ptr<const ClassificationClient>> from_endpoint(std::string_view endpoint,
                                                                           std::optional<std::string> token);
  // An entry of the SECURITY_ML_MODEL_MAPPING variable, by model name or by "model_type".
  static Result<std::shared_ptr<const ClassificationClient>> from_model_mapping(const config::Config& config,
                                                                                std::string_view model_name);
  static Result<std::shared_ptr<const ClassificationClient>> from_model_type(const config::Config& config,
                                                                             std::string_view model_type);

  // The injection confidence of the text: one request, no retry.
  [[nodiscard]] async::Task<Result<float>> classify(std::string text) const;

  [[nodiscard]] const std::string& endpoint() const { return endpoint_; }
  [[nodiscard]] bool has_token() const { return token_.has_value(); }

  ClassificationClient(std::string endpoint, std::optional<std::string> token, std::optional<ExtraParams> extra,
                       std::shared_ptr<http::HttpClient> http);

private:
  std::string endpoint_;
  std::optional<std::string> token_;
  std::optional<ExtraParams> extra_params_;
  std::shared_ptr<http::HttpClient> http_;
};

// The confidence the service's labels give: a distribution as it is, anything else
// through softmax; the top label decides (the later one on a tie).
[[nodiscard]] Result<float> confidence_from_labels(std::vector<ClassificationLabel> labels);
// Decodes a 2xx body: an array of arrays of {"label","score"} objects (or [label, score]
// pairs); only the first inner array counts.
[[nodiscard]] Result<float> confidence_from_response(std::string_view body);

// The configured classifier of one kind, or why there is none.
[[nodiscard]] Result<std::shared_ptr<const ClassificationClient>> build_classifier(const config::Config& config,
                                                                                   ClassifierKind kind);
[[nodiscard]] bool classifier_enabled(const config::Config& config, ClassifierKind kind);

}  // namespace tovan::security
