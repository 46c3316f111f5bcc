/*
 * Collects the fields of one record from a map or, when the form allows, from a sequence by
 * position, and settles on a single error at the end. The constructor copies the entries or
 * elements; a locate call then claims one field, and the order of these calls sets the positions
 * in a sequence. Failures are ranked and the lowest rank is kept. The fields must all be asked for
 * before finish or remaining, since these go by what was counted and claimed.
 */
#include "tovan/json/object_reader.hpp"

#include <limits>

#include <fmt/format.h>

namespace tovan::json {

namespace {

// Missing fields rank after every entry, in the order the fields were asked for.
constexpr std::size_t kMissingBase = std::numeric_limits<std::size_t>::max() / 2;

std::string elements_text(std::size_t n) { return n == 1 ? "1 element" : fmt::format("{} elements", n); }

}  // namespace

Keys::Keys(std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (n_ == keys_.size()) break;
    keys_[n_++] = k;
  }
}

bool Keys::matches(std::string_view key) const {
  for (std::size_t i = 0; i < n_; ++i) {
    if (keys_[i] == key) return true;
  }
  return false;
}

ObjectReader::ObjectReader(const Node& node, std::string_view expecting, RecordForm form)
    : node_(node), expecting_(expecting), form_(form) {
  if (node.is_object()) {
    entries_.reserve(node.size());
    for (const Member& m : node.members()) entries_.push_back(m);
    claimed_.assign(entries_.size(), false);
  } else if (node.is_array() && form.positional) {
    positional_ = true;
    std::size_t i = 0;
    elements_.reserve(node.size());
    for (Node e : node.elements()) {
      if (i++ >= form.skip) elements_.push_back(e);
    }
  } else {
    form_error_ = node.invalid_type(expecting);
  }
}

void ObjectReader::report(std::size_t rank, Error error) {
  // On equal rank the first report stays. A duplicate at entry 2 replaces a missing field reported
  // earlier, whose rank starts at kMissingBase.
  if (best_ && best_->rank <= rank) return;
  best_ = Failure{rank, std::move(error), 0};
}

std::optional<ObjectReader::Found> ObjectReader::locate(const Keys& keys, Kind kind) {
  // Counted even when nothing is found, so that later fields keep their position and finish can
  // name the total.
  const std::size_t field = fields_++;
  if (form_error_) return std::nullopt;
  if (positional_) {
    if (field < elements_.size()) return Found{&elements_[field], field};
    const bool may_end = kind == Kind::defaulted || (kind == Kind::optional && form_.optional_may_end);
    if (!may_end && !(best_ && best_->rank <= field)) {
      // The message waits for finish, where the number of fields is known. With one element and
      // three required fields, field 1 fails first and the text says length 1, expected with 3
      // elements.
      best_ = Failure{field, std::nullopt, field};
    }
    return std::nullopt;
  }
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!keys.matches(entries_[i].key)) continue;
    claimed_[i] = true;
    if (!first) {
      first = i;
    } else {
      report(i, entries_[i].error(fmt::format("duplicate field `{}`", keys.name())));
      break;
    }
  }
  if (!first) {
    if (kind == Kind::required) {
      report(kMissingBase + field, node_.error_at_end(fmt::format("missing field `{}`", keys.name())));
    }
    return std::nullopt;
  }
  // Repeats after the reported one are also this field's.
  for (std::size_t i = *first + 1; i < entries_.size(); ++i) {
    if (keys.matches(entries_[i].key)) claimed_[i] = true;
  }
  return Found{&entries_[*first].value, *first};
}

// Claims the keys and uses up one position; absence is accepted, but a duplicate is still
// reported.
void ObjectReader::skip(Keys keys) { (void)locate(keys, Kind::defaulted); }

Result<void> ObjectReader::finish() {
  if (form_error_) return std::unexpected(*form_error_);
  if (best_) {
    if (best_->error) return std::unexpected(*best_->error);
    return std::unexpected(node_.error_at_end(
        fmt::format("invalid length {}, expected {} with {}", best_->short_at, expecting_, elements_text(fields_))));
  }
  if (positional_ && elements_.size() > fields_) {
    if (form_.surplus == Surplus::in_sequence) {
      return std::unexpected(node_.error_at_end(
          fmt::format("invalid length {}, expected {} in sequence", elements_.size(), elements_text(fields_))));
    }
    // With fields_ fields asked for, elements_[fields_] is the first surplus element.
    if (node_.from_text()) return std::unexpected(Error("trailing characters", elements_[fields_].start()));
    return std::unexpected(node_.error_at_end(
        fmt::format("invalid length {}, expected fewer elements in array", elements_.size() + form_.skip)));
  }
  return {};
}

std::vector<Member> ObjectReader::remaining() const {
  std::vector<Member> out;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!claimed_[i]) out.push_back(entries_[i]);
  }
  return out;
}

}  // namespace tovan::json
