/*
 * Hands events and spans to a list of filtered layers. A caller first asks for the interest, a
 * mask with bit i set when layer i wants the item, and passes it back when emitting, so filters
 * run once per item. An opened span keeps its mask, and later values and its closing go to the
 * same layers. A Context without a subscriber of its own falls back to the process-wide one, which
 * can be installed once.
 */
#include "tovan/log/subscriber.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <mutex>

#include "tovan/log/log.hpp"

namespace tovan::log {

namespace {

// Read without the mutex, which only keeps two installs apart.
std::atomic<Subscriber*> g_global{nullptr};
std::mutex g_install_mutex;
// Never destroyed, so log calls from late static destructors stay safe.
std::shared_ptr<Subscriber>* g_keep = nullptr;

// Above every level, so a subscriber whose filters are all off turns everything away at the floor
// check.
constexpr int kNothing = static_cast<int>(Level::error) + 1;

}  // namespace

// ---- building ---------------------------------------------------------------

Subscriber::Builder& Subscriber::Builder::add(std::shared_ptr<Layer> layer, Filter filter) {
  // A layer's position is its bit in an Interest, so their number is bounded.
  assert(layers_.size() < kMaxLayers);
  layers_.push_back(FilteredLayer{std::move(layer), std::move(filter)});
  return *this;
}

std::shared_ptr<Subscriber> Subscriber::Builder::build() {
  // Moves the layers out, which leaves the builder empty.
  return std::make_shared<Subscriber>(Key{}, std::move(layers_));
}

Subscriber::Subscriber(Key, std::vector<FilteredLayer> layers) : layers_(std::move(layers)), floor_(kNothing) {
  // The floor is the most verbose level of any layer: with one layer at warn and one at debug it
  // is debug. It is a bound only; each filter still has its say.
  for (const auto& entry : layers_) {
    if (const auto v = entry.filter.most_verbose()) {
      floor_ = std::min(floor_, static_cast<int>(*v));
    }
  }
}

// ---- interest ---------------------------------------------------------------

Interest Subscriber::event_interest(Level level, std::string_view target) const {
  if (static_cast<int>(level) < floor_) {
    return 0;
  }
  const Metadata meta{Kind::event, level, target, {}};
  Interest interest = 0;
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    // The filter is asked before the layer itself. If layers 0 and 2 of three accept, the mask is
    // 1 | 4 = 5.
    if (layers_[i].filter.enabled(level, target) && layers_[i].layer->interested(meta)) {
      interest |= Interest{1} << i;
    }
  }
  return interest;
}

Interest Subscriber::span_interest(Level level, std::string_view target, std::string_view name) const {
  if (static_cast<int>(level) < floor_) {
    return 0;
  }
  // Unlike an event, a span offers its name, so a layer can choose by it.
  const Metadata meta{Kind::span, level, target, name};
  Interest interest = 0;
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    if (layers_[i].filter.enabled(level, target) && layers_[i].layer->interested(meta)) {
      interest |= Interest{1} << i;
    }
  }
  return interest;
}

// ---- records ----------------------------------------------------------------

void Subscriber::event(const Context& ctx, Interest interest, Level level, std::string_view target,
                       std::string_view message, std::span<const Field> fields) const {
  // The time is taken once, so the layers agree on it.
  const Event e{level, target, message, fields, std::chrono::system_clock::now()};
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    // The mask is taken as given and no filter runs again, so it must come from this subscriber's
    // event_interest().
    if ((interest >> i) & 1u) {
      layers_[i].layer->on_event(e, Scope(ctx.span(), i));
    }
  }
}

Span Subscriber::open_span(const Context& parent, Interest interest, Level level, std::string_view target,
                           std::string_view name, std::span<const Field> fields) {
  if (interest == 0) {
    // The handle carries the parent's context on, so spans opened below it attach to the nearest
    // admitted one.
    return Span(parent);
  }
  // Declared order; a name declared twice keeps its first place and its last value.
  std::vector<SpanField> declared;
  declared.reserve(fields.size());
  for (const auto& f : fields) {
    auto it = std::find_if(declared.begin(), declared.end(), [&](const SpanField& d) { return d.name == f.name; });
    if (it == declared.end()) {
      declared.push_back(SpanField{std::string(f.name), f.value});
    } else {
      it->value = f.value;
    }
  }
  // A parent from another subscriber is not ours to link to.
  std::shared_ptr<SpanRecord> parent_span = parent.subscriber() == this ? parent.span_ : nullptr;
  // The record shares ownership of this subscriber, because its destructor calls close() on it.
  auto record = std::make_shared<SpanRecord>(SpanRecord::Key{}, registry_.next_id(), std::string(name),
                                             std::string(target), level, std::move(declared), parent_span,
                                             shared_from_this(), interest);
  // Registered before the layers hear of it, so the id can be looked up from on_new_span onward.
  registry_.insert(record);
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    if ((interest >> i) & 1u) {
      layers_[i].layer->on_new_span(*record, Scope(record->parent(), i));
    }
  }
  Span span;
  span.context_.subscriber_ = parent.subscriber_;
  // A parent that relied on the global subscriber has none of its own to pass on, so the new
  // context holds this one.
  if (!span.context_.subscriber_) {
    span.context_.subscriber_ = shared_from_this();
  }
  span.context_.span_ = std::move(record);
  span.enabled_ = true;
  return span;
}

void Subscriber::record(SpanRecord& span, std::span<const Field> values) const {
  std::vector<Field> kept;
  {
    // The lock ends before the layers are called: SpanRecord::fields() takes the same mutex, and a
    // layer may want to read the fields in on_record.
    std::lock_guard lock(span.mutex_);
    for (const auto& v : values) {
      auto it = std::find_if(span.fields_.begin(), span.fields_.end(),
                             [&](const SpanField& d) { return d.name == v.name; });
      // Only names declared at opening can be set; others are dropped, and if none is left no
      // layer is called.
      if (it != span.fields_.end()) {
        it->value = v.value;
        kept.push_back(v);
      }
    }
  }
  if (kept.empty()) {
    return;
  }
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    if (span.admitted_by(i)) {
      layers_[i].layer->on_record(span, kept);
    }
  }
}

// Called from the SpanRecord destructor. The weak entry has expired by then, so find() gives null
// even while on_close runs.
void Subscriber::close(const SpanRecord& span) const {
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    if (span.admitted_by(i)) {
      layers_[i].layer->on_close(span);
    }
  }
  registry_.erase(span.id());
}

// ---- the process-wide subscriber -------------------------------------------

Result<> install_global(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(g_install_mutex);
  if (g_global.load(std::memory_order_acquire) != nullptr) {
    return fail("Failed to set global subscriber: a global subscriber has already been installed");
  }
  g_keep = new std::shared_ptr<Subscriber>(std::move(subscriber));
  // Stored last and with release order, so a thread that loads the pointer also sees the finished
  // subscriber.
  g_global.store(g_keep->get(), std::memory_order_release);
  return {};
}

Subscriber* global_subscriber() { return g_global.load(std::memory_order_acquire); }

// ---- context and span handles -----------------------------------------------

Subscriber* Context::subscriber() const { return subscriber_ ? subscriber_.get() : global_subscriber(); }

// A refused span may carry its parent's record in its context; the enabled_ test keeps it from
// reporting the parent's id.
std::uint64_t Span::id() const { return enabled_ && context_.span_ ? context_.span_->id() : 0; }

void Span::record(std::initializer_list<Field> values) {
  // Without the enabled_ test, values meant for a refused span would land in its parent.
  if (!enabled_ || !context_.span_) {
    return;
  }
  if (Subscriber* s = context_.subscriber()) {
    s->record(*context_.span_, std::span<const Field>(values.begin(), values.size()));
  }
}

// ---- the call API -----------------------------------------------------------

namespace detail {

std::uint64_t event_interest(const Context& ctx, Level level, std::string_view target) {
  const Subscriber* s = ctx.subscriber();
  // With no subscriber the interest is 0, the same answer as when no layer wants the event.
  return s == nullptr ? 0 : s->event_interest(level, target);
}

void emit(const Context& ctx, std::uint64_t interest, Level level, std::string_view target,
          std::string_view message, std::initializer_list<Field> fields) {
  if (const Subscriber* s = ctx.subscriber()) {
    s->event(ctx, interest, level, target, message, std::span<const Field>(fields.begin(), fields.size()));
  }
}

std::uint64_t span_interest(const Context& ctx, Level level, std::string_view target, std::string_view name) {
  const Subscriber* s = ctx.subscriber();
  return s == nullptr ? 0 : s->span_interest(level, target, name);
}

Span open_span(const Context& parent, std::uint64_t interest, Level level, std::string_view target,
               std::string_view name, std::initializer_list<Field> fields) {
  Subscriber* s = parent.subscriber();
  if (s == nullptr) {
    return Span(parent);
  }
  // The span only views the initializer list, which lives until the caller's full expression ends;
  // open_span copies what it keeps.
  return s->open_span(parent, interest, level, target, name, std::span<const Field>(fields.begin(), fields.size()));
}

}  // namespace detail

}  // namespace tovan::log
