/*
 * Holds an error as a chain of messages, the outermost first and its causes after it. Adding
 * context puts a message in front, and the two text forms walk the chain in that order, on one
 * line or as a report.
 */
#include "tovan/base/error.hpp"

#include <fmt/format.h>

namespace tovan {

namespace {
const std::string kEmpty;
}

Error Error::with_causes(std::string message, std::vector<std::string> causes) {
  Error e(std::move(message));
  for (auto& c : causes) {
    e.chain_.push_back(std::move(c));
  }
  return e;
}

Error Error::context(std::string message) && {
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

Error Error::context(std::string message) const& {
  // The copy leaves this error unchanged; moving it selects the overload above.
  Error copy = *this;
  return std::move(copy).context(std::move(message));
}

// An empty chain yields a reference to the shared empty string, not a dangling one.
const std::string& Error::message() const { return chain_.empty() ? kEmpty : chain_.front(); }

std::span<const std::string> Error::causes() const {
  if (chain_.size() <= 1) {
    return {};
  }
  // The span views chain_, so it must not outlive this error or a change to its chain.
  return std::span<const std::string>(chain_).subspan(1);
}

std::string Error::display_chain() const {
  std::string out;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i != 0) {
      out += ": ";
    }
    out += chain_[i];
  }
  return out;
}

std::string Error::report() const {
  std::string out = message();
  auto rest = causes();
  if (rest.empty()) {
    return out;
  }
  out += "\n\nCaused by:";
  if (rest.size() == 1) {
    out += "\n    ";
    out += rest.front();
    return out;
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Several causes are numbered from 0, right-aligned to five columns; a single one has no
    // number.
    out += fmt::format("\n{:>5}: {}", i, rest[i]);
  }
  return out;
}

}  // namespace tovan
