#pragma once
// The answer of the plugin hook that collects a start-up banner for the interactive
// session: {"banner": "<text>"}.

#include <string>
#include <string_view>

#include "tovan/json/codec.hpp"
#include "tovan/json/object_reader.hpp"

namespace tovan::config {

struct BannerResp {
  std::string banner;

  // Another shape fails with the reader's message naming "struct BannerResp".
  static json::Result<BannerResp> from_json(const json::Node& node);
  friend bool operator==(const BannerResp&, const BannerResp&) = default;
};

}  // namespace tovan::config
