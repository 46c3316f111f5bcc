#pragma once
// The subscriber: a span registry under an ordered list of layers, each behind its own
// filter. A record reaches a layer when that layer's filter admits its target and level
// and the layer's own interest test agrees; each layer decides for itself.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/log/context.hpp"
#include "tovan/log/filter.hpp"
#include "tovan/log/layer.hpp"
#include "tovan/log/span_registry.hpp"

namespace tovan::log {

// The layers that would take a record, one bit per layer; 0 means nobody.
using Interest = std::uint64_t;

struct FilteredLayer {
  std::shared_ptr<Layer> layer;
  Filter filter;
};

class Subscriber : public std::enable_shared_from_this<Subscriber> {
  struct Key {
    explicit Key() = default;
  };

public:
  static constexpr std::size_t kMaxLayers = 64;

  class Builder {
  public:
    Builder& add(std::shared_ptr<Layer> layer, Filter filter);
    Builder& add(FilteredLayer entry) { return add(std::move(entry.layer), std::move(entry.filter)); }
    [[nodiscard]] std::size_t size() const { return layers_.size(); }
    [[nodiscard]] std::shared_ptr<Subscriber> build();

  private:
    std::vector<FilteredLayer> layers_;
  };

  Subscriber(Key, std::vector<FilteredLayer> layers);

  [[nodiscard]] Interest event_interest(Level level, std::string_view target) const;
  [[nodiscard]] Interest span_interest(Level level, std::string_view target, std::string_view name) const;

  // Sends an event to the layers in `interest`; the time is read here.
  void event(const Context& ctx, Interest interest, Level level, std::string_view target,
             std::string_view message, std::span<const Field> fields) const;
  // Opens a span under `parent` for the layers in `interest` (0 gives a disabled span).
  [[nodiscard]] Span open_span(const Context& parent, Interest interest, Level level, std::string_view target,
                               std::string_view name, std::span<const Field> fields);
  void record(SpanRecord& span, std::span<const Field> values) const;

  [[nodiscard]] const SpanRegistry& registry() const { return registry_; }
  [[nodiscard]] std::size_t layer_count() const { return layers_.size(); }

private:
  friend class SpanRecord;
  void close(const SpanRecord& span) const;

  std::vector<FilteredLayer> layers_;
  int floor_;  // the most verbose level any filter admits, as a number; past error if none
  mutable SpanRegistry registry_;
};

// Installs the process-wide subscriber. Only the first call succeeds; later calls fail with
// "Failed to set global subscriber: ..." and leave the first one in place.
Result<> install_global(std::shared_ptr<Subscriber> subscriber);
// Null until installed.
[[nodiscard]] Subscriber* global_subscriber();

}  // namespace tovan::log
