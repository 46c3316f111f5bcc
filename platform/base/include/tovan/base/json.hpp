#pragma once
// The JSON value of every library, under its one name: nlohmann's ordered value, whose
// objects keep their keys in insertion order.

#include <nlohmann/json.hpp>

namespace tovan {

using Json = nlohmann::ordered_json;

}  // namespace tovan
