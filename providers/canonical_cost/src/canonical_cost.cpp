// Model prices and the cost estimate of one provider answer.

#include "tovan/canonical_cost/canonical_cost.hpp"

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "tovan/canonical_cost/log_target.hpp"
#include "tovan/log/log.hpp"
#include "tovan/provider_registry/predefined_definitions.hpp"

namespace tovan::canonical_cost {

namespace {

// Definitions state prices per single token; the ledger works per million.
constexpr double kPerMillion = 1'000'000.0;

// A NaN price is "set" as well: only an exact 0.0 yields to the built-in price.
bool usable_canonical_price(const std::optional<double>& price) { return price && !(*price == 0.0); }

// An absent or negative count becomes 0.0, so it cannot lower a cost: -5 output tokens add
// nothing.
double count(const std::optional<std::int32_t>& n) { return n && *n > 0 ? static_cast<double>(*n) : 0.0; }

}  // namespace

// Returns a copy that does not depend on the list. A returned entry has both prices set, and
// merge_pricing relies on that when it dereferences them unchecked.
std::optional<ModelInfo> priced_model(std::span<const ModelInfo> models, std::string_view model_name) {
  for (const auto& m : models) {
    if (m.name != model_name) continue;
    // Only the first entry of a name counts, priced or not.
    if (m.input_token_cost && m.output_token_cost) return m;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<ModelInfo> builtin_model_info(std::string_view provider_name, std::string_view model_name) {
  // Only a carried definition of that name is read; a provider of another kind parses none.
  auto definition = provider_registry::predefined_provider_definition(provider_name);
  // The lookup can fail or succeed without a definition; both simply mean no built-in price.
  if (!definition || !*definition) return std::nullopt;
  return priced_model((*definition)->models, model_name);
}

// A refused id or an absent file gives none quietly, since most providers need no such file. A
// file that exists but cannot be read or parsed gives none with a warning.
std::optional<ModelInfo> custom_model_info(std::string_view provider_name, std::string_view model_name) {
  auto path = provider_registry::custom_provider_file_path(provider_name);
  if (!path) return std::nullopt;
  std::error_code ec;
  const auto st = std::filesystem::status(*path, ec);
  if (ec || !std::filesystem::exists(st)) return std::nullopt;

  auto unreadable = [&](const std::error_code& error) {
    log::warn(kLogTarget, "custom provider config unreadable; cost fallback disabled",
              {{"path", path->string()}, {"error", error.message()}});
    return std::nullopt;
  };
  // On Linux a folder can be opened for reading and fail only at the first read, so it is turned
  // away here with a clear error.
  if (std::filesystem::is_directory(st)) return unreadable(std::make_error_code(std::errc::is_a_directory));
  std::ifstream in(*path, std::ios::binary);
  // errno is read straight after the failed open, before another call can change it.
  if (!in) return unreadable(std::error_code(errno, std::generic_category()));
  std::ostringstream ss;
  // An empty file inserts nothing, so text stays empty and it is the parser that judges it.
  ss << in.rdbuf();
  if (in.bad()) return unreadable(std::make_error_code(std::errc::io_error));
  const std::string text = ss.str();

  auto definition = provider_registry::DeclarativeProviderConfig::parse(text);
  if (!definition) {
    log::warn(kLogTarget, "custom provider config failed to parse; cost fallback disabled",
              {{"provider", std::string(provider_name)}, {"error", definition.error().display_chain()}});
    return std::nullopt;
  }
  // The name inside the definition is not compared with provider_name; the file path alone ties
  // the two together.
  return priced_model(definition->models, model_name);
}

// Starts from built-in and canonical prices, then lays the custom ones on top. Both ModelInfo
// arguments must carry input and output prices when present, as priced_model ensures. Canonical
// input 0 and output 2 with built-in 3e-6 and 4e-6 per token give input 3 and output 2 per
// million.
std::optional<Pricing> merge_pricing(std::optional<Pricing> canonical, const std::optional<ModelInfo>& builtin,
                                     const std::optional<ModelInfo>& custom) {
  std::optional<Pricing> result;
  if (builtin) {
    Pricing p{*builtin->input_token_cost * kPerMillion, *builtin->output_token_cost * kPerMillion, std::nullopt,
              std::nullopt};
    if (canonical) {
      // Cache prices are taken as they are, a zero or a missing one included, because the built-in
      // side supplies none here.
      p.cache_read = canonical->cache_read;
      p.cache_write = canonical->cache_write;
      if (usable_canonical_price(canonical->input)) p.input = canonical->input;
      if (usable_canonical_price(canonical->output)) p.output = canonical->output;
    }
    result = p;
  } else {
    // With no built-in entry nothing fills a canonical zero, so it stays zero.
    result = std::move(canonical);
  }
  if (custom) {
    const double in = *custom->input_token_cost * kPerMillion;
    const double out = *custom->output_token_cost * kPerMillion;
    if (!result) {
      result = Pricing{in, out, std::nullopt, std::nullopt};
    } else {
      result->input = in;
      result->output = out;
      // A free custom model reads its cache for free as well.
      if (in == 0.0 && out == 0.0) {
        // With the cache prices unset, estimate_cost falls back to the input price, which is 0.0
        // here.
        result->cache_read.reset();
        result->cache_write.reset();
      }
    }
  }
  return result;
}

std::optional<Pricing> model_pricing(std::string_view provider_name, std::string_view model_name) {
  std::optional<Pricing> canonical;
  if (auto record = provider::canonical_catalog().lookup_canonical_model(provider_name, model_name)) {
    // A known model without a cost becomes an empty Pricing, not none. Built-in or custom prices
    // can still fill it; otherwise estimate_cost answers none.
    canonical = record->cost.value_or(Pricing{});
  }
  return merge_pricing(std::move(canonical), builtin_model_info(provider_name, model_name),
                       custom_model_info(provider_name, model_name));
}

// Input tokens are taken to include the cached ones. 1000 input, 200 cache read, 100 cache write
// and 500 output at 3, 0.3, 3.75 and 15 per million make 2100 + 60 + 375 + 7500 = 10035, so
// 0.010035.
std::optional<double> estimate_cost(const Pricing& pricing, const provider::Usage& usage) {
  if (!pricing.input || !pricing.output) return std::nullopt;
  const double in = count(usage.input_tokens);
  const double out = count(usage.output_tokens);
  const double cr = count(usage.cache_read_input_tokens);
  const double cw = count(usage.cache_write_input_tokens);
  const double p_in = *pricing.input;
  const double p_out = *pricing.output;
  const double p_cr = pricing.cache_read.value_or(p_in);
  const double p_cw = pricing.cache_write.value_or(p_in);
  double uncached = in - cr - cw;
  // 100 input tokens with 150 read from cache would give -50 and take money off the total.
  if (uncached < 0.0) uncached = 0.0;
  // Keep the order of the additions: the tests compare results exactly, and another order can
  // change the last bits.
  return (((uncached * p_in + cr * p_cr) + cw * p_cw) + out * p_out) / kPerMillion;
}

// Call it once per answer: an estimate written here counts as a reported cost on a second call. A
// reported cost of 0.0 is kept too, since only its presence is tested.
void apply_cost(provider::ProviderUsage& usage, std::optional<std::string_view> provider_name) {
  if (usage.cost) {
    usage.cost_source = provider::UsageCostSource::ProviderReported;
    return;
  }
  // Cleared before the early returns, so an answer left without a cost carries no old source.
  usage.cost_source.reset();
  if (!provider_name) return;
  auto pricing = model_pricing(*provider_name, usage.model);
  if (!pricing) return;
  if (auto cost = estimate_cost(*pricing, usage.usage)) {
    usage.cost = *cost;
    usage.cost_source = provider::UsageCostSource::Estimated;
  }
}

}  // namespace tovan::canonical_cost
