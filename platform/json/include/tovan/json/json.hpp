#pragma once
// The strict JSON layer: every decoder of messages, session records, protocol records
// and configuration reads through it.
//
// Reading a record from text or from a value in memory:
//
//   struct Inference {
//     std::string provider, requested_model;
//     std::optional<std::string> resolved_model;
//     static json::Result<Inference> from_json(const json::Node& node) {
//       json::ObjectReader r(node, "struct InferenceMetadata");
//       Inference out;
//       out.provider = r.required<std::string>("provider");
//       out.requested_model = r.required<std::string>("requestedModel");
//       out.resolved_model = r.optional<std::string>("resolvedModel");
//       return r.finish(std::move(out));
//     }
//   };
//   auto a = json::from_text<Inference>(R"({"provider":"p","requestedModel":"m"})");
//   auto b = json::from_value<Inference>(value);   // same rules, no positions
//   // a.error().text(): "missing field `provider` at line 1 column 2"
//
// Free-form values: `json::parse(text)` gives an ordered value (a repeated key keeps its
// first position and the last value); `json::write(value)` writes it compactly or
// pretty; `strict_equal` keeps 1 and 1.0 apart; `swap_remove` removes a key by moving
// the last key into its place. Tagged records: `read_tagged`, `read_unit_variant`.

#include "tovan/json/codec.hpp"
#include "tovan/json/document.hpp"
#include "tovan/json/error.hpp"
#include "tovan/json/node.hpp"
#include "tovan/json/object_reader.hpp"
#include "tovan/json/value_ops.hpp"
#include "tovan/json/variant.hpp"
#include "tovan/json/writer.hpp"
