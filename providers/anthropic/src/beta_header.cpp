/*
 * Assembles the "anthropic-beta" value for one request body. It picks a single configured source,
 * splits it at the commas, adds the binding name if the body needs it and joins the pieces again.
 */
#include <algorithm>

#include "tovan/anthropic/anthropic_provider.hpp"
#include "tovan/base/text.hpp"
#include "tovan/http/headers.hpp"

namespace tovan::anthropic {
namespace {

constexpr std::string_view kBindingBeta = "thinking-binding-controls-2026-08-01";

bool visible_ascii(std::string_view v) {
  // The cast to unsigned keeps bytes above 0x7f from turning negative; they and control
  // characters, tabs included, are refused.
  return std::all_of(v.begin(), v.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

std::optional<std::string> beta_header_value(const ModelConfig& config, const std::optional<std::string>& default_beta,
                                             const Json& body) {
  std::optional<std::string> configured;
  for (const auto& [name, value] : config.extra_headers) {
    if (http::iequals(name, "anthropic-beta")) {
      // Even an empty value here counts as configured and keeps the client's default out.
      configured = value;
      break;
    }
  }
  if (!configured && default_beta && visible_ascii(*default_beta)) configured = default_beta;

  std::vector<std::string> pieces;
  if (configured) {
    std::string_view rest = *configured;
    while (true) {
      const auto comma = rest.find(',');
      // For "a, ,b" the pieces are "a" and "b". Without a comma, substr takes all that is left and
      // the loop ends after that piece.
      auto piece = base::trim_whitespace(rest.substr(0, comma), base::Whitespace::ascii);
      if (!piece.empty()) pieces.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Added only when the body carries a mismatch behaviour, and not a second time if the
  // configuration already names it.
  if (wire_formats::anthropic::prefix_mismatch_behavior_of(body) &&
      std::find(pieces.begin(), pieces.end(), kBindingBeta) == pieces.end()) {
    pieces.emplace_back(kBindingBeta);
  }
  if (pieces.empty()) return std::nullopt;
  std::string joined;
  for (const auto& p : pieces) {
    if (!joined.empty()) joined += ',';
    joined += p;
  }
  return joined;
}

}  // namespace tovan::anthropic
