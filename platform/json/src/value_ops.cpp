/*
 * Compares JSON values without blurring integers and floats, and removes an object member by
 * moving the last one into its place. strict_equal walks two trees in step and stops at the first
 * difference. Both operations treat an object as an indexed run of entries, so swap_remove can
 * change how its object compares afterwards.
 */
#include "tovan/json/value_ops.hpp"

#include <memory>

namespace tovan::json {

namespace {

bool is_integer(const Json& v) { return v.is_number_integer(); }  // signed or unsigned

bool integers_equal(const Json& a, const Json& b) {
  const bool au = a.is_number_unsigned();
  const bool bu = b.is_number_unsigned();
  if (au == bu) {
    return au ? a.get<std::uint64_t>() == b.get<std::uint64_t>() : a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  const Json& u = au ? a : b;
  const Json& s = au ? b : a;
  // The sign is tested before the cast: -1 would otherwise turn into 18446744073709551615 and
  // equal that unsigned value.
  const auto sv = s.get<std::int64_t>();
  return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
}

}  // namespace

bool strict_equal(const Json& a, const Json& b) {
  // Integers are settled before the type check because signed 1 and unsigned 1 have different
  // types yet must match. An integer against a float is unequal, so 1 and 1.0 differ.
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::number_float: return a.get<double>() == b.get<double>();
    case Json::value_t::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!strict_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Entries are paired by position, so {"a":1,"b":2} and {"b":2,"a":1} are unequal.
        if (x.begin()[i].first != y.begin()[i].first || !strict_equal(x.begin()[i].second, y.begin()[i].second)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

// Order is not kept: removing b from a, b, c, d leaves a, d, c. Returns false, with nothing
// changed, for a non-object or an absent key.
bool swap_remove(Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto& entries = object.get_ref<Json::object_t&>();
  std::size_t i = 0;
  while (i < entries.size() && entries.begin()[i].first != key) ++i;
  if (i == entries.size()) return false;
  const std::size_t last = entries.size() - 1;
  // When the match is itself the last entry, rebuilding would move from the object just destroyed,
  // so it is simply popped.
  if (i != last) {
    // The entries hold a const key, so the slot is rebuilt rather than assigned.
    auto* slot = &entries.begin()[i];
    std::destroy_at(slot);
    std::construct_at(slot, std::move(entries.begin()[last]));
  }
  entries.pop_back();
  return true;
}

}  // namespace tovan::json
