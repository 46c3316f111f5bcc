/*
 * Reads the required text field `banner` from a JSON object; the reader's finish gives the result.
 */
#include "tovan/config/banner_response.hpp"

namespace tovan::config {

json::Result<BannerResp> BannerResp::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct BannerResp");
  BannerResp out;
  out.banner = r.required<std::string>("banner");
  return r.finish(std::move(out));
}

}  // namespace tovan::config
