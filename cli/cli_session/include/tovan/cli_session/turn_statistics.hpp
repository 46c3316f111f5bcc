#pragma once
// The generation statistics a text-mode run prints after its reply when asked: time to
// first token, the token rate and, for a locally run model, load time and draft figures.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tovan::cli_session {

struct DraftStatistics {
  std::optional<std::string> model;
  std::uint64_t draft_tokens = 0;
  std::uint64_t accepted_tokens = 0;
  std::uint64_t target_verified_tokens = 0;
  std::uint64_t rounds = 0;
  double acceptance_rate = 0;  // a fraction
};

struct LocalInference {
  std::optional<double> time_to_first_token_ms;
  std::optional<double> model_load_ms;
  std::optional<double> generation_ms;
  std::optional<std::uint64_t> output_tokens;
  std::optional<DraftStatistics> draft;
};

// The latest figures of a reply; a newer report replaces an older one.
struct InferenceMetrics {
  std::optional<std::int32_t> output_tokens;
  std::optional<LocalInference> local;
};

struct TurnTiming {
  std::chrono::duration<double> end_to_end{0};
  std::optional<std::chrono::duration<double>> first_text;  // since the start
};

// "\nStats:\n" and the lines below it, each ending in a line break.
std::string format_statistics(const TurnTiming& timing, const std::optional<InferenceMetrics>& metrics);

// "{:.2}s" under a minute, else "{}m {:02}s".
std::string format_elapsed(std::chrono::duration<double> elapsed);

}  // namespace tovan::cli_session
