#pragma once
// A model catalog that knows one model, "seer", under every provider: it reads images and
// thinks, within 8,000 tokens of context and 1,000 of output.

#include <optional>
#include <string>
#include <string_view>

#include "tovan/provider/model_info.hpp"

namespace tovan::provider_testing {

class OneModelCatalog final : public provider::CanonicalCatalog {
public:
  std::optional<std::string> load_error() const override { return std::nullopt; }
  std::optional<std::string> map_to_canonical_model(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  std::optional<provider::CanonicalModel> lookup_canonical_model(std::string_view,
                                                                 std::string_view model) const override {
    if (model != "seer") return std::nullopt;
    provider::CanonicalModel m;
    m.id = "vendor/seer";
    m.context_limit = 8000;
    m.output_limit = 1000;
    m.image_input = true;
    m.reasoning = true;
    return m;
  }
  std::optional<provider::CanonicalModel> record(std::string_view) const override { return std::nullopt; }
};

}  // namespace tovan::provider_testing
