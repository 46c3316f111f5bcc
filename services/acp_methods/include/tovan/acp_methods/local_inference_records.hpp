#pragma once
// The records of the local-inference methods: the per-model settings a client sends to
// the settings update (read from its params before the method refuses), and the result
// records the methods declare. Local inference is not available here, so no result
// record is ever sent; they fix the shape a client is promised.
//
// Written records keep their keys in the listed order; an absent optional member is left
// out, never written as null. A 32-bit float is written as the exact double of its
// value (0.8f as 0.800000011920929), a non-finite one as null.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tovan/base/json.hpp>
#include <tovan/json/json.hpp>

namespace tovan::acp_methods::local_inference {

// How the next token is picked. Tags "Greedy", "Temperature", "MirostatV2".
struct Greedy {
  friend bool operator==(const Greedy&, const Greedy&) = default;
};
struct TemperatureSampling {
  float temperature = 0.8F;
  std::int32_t top_k = 40;
  float top_p = 0.95F;
  float min_p = 0.05F;
  std::optional<std::uint32_t> seed;
  friend bool operator==(const TemperatureSampling&, const TemperatureSampling&) = default;
};
struct MirostatV2 {
  float tau = 0;
  float eta = 0;
  std::optional<std::uint32_t> seed;
  friend bool operator==(const MirostatV2&, const MirostatV2&) = default;
};
using LocalInferenceSamplingConfig = std::variant<Greedy, TemperatureSampling, MirostatV2>;

// Temperature 0.8, top-k 40, top-p 0.95, min-p 0.05, no seed.
[[nodiscard]] LocalInferenceSamplingConfig default_sampling();

// The chat template. Tags "embedded", "builtin", "custom_inline".
struct EmbeddedTemplate {
  friend bool operator==(const EmbeddedTemplate&, const EmbeddedTemplate&) = default;
};
struct BuiltinTemplate {
  std::string name;
  friend bool operator==(const BuiltinTemplate&, const BuiltinTemplate&) = default;
};
struct CustomInlineTemplate {
  std::string template_text;  // "template"
  friend bool operator==(const CustomInlineTemplate&, const CustomInlineTemplate&) = default;
};
using LocalInferenceChatTemplate = std::variant<EmbeddedTemplate, BuiltinTemplate, CustomInlineTemplate>;

enum class LocalInferenceToolCallingMode { Auto, ForceNative, ForceEmulated };

struct LocalInferenceModelSettingsDto {
  std::optional<std::string> backend_id;
  std::optional<std::uint32_t> context_size;
  std::optional<std::uint64_t> max_output_tokens;
  std::optional<std::string> draft_model;
  LocalInferenceSamplingConfig sampling = default_sampling();
  float repeat_penalty = 0;
  std::int32_t repeat_last_n = 0;
  float frequency_penalty = 0;
  float presence_penalty = 0;
  std::optional<std::uint32_t> n_batch;
  std::optional<std::uint32_t> n_gpu_layers;
  bool use_mlock = false;
  std::optional<bool> flash_attention;
  std::optional<std::int32_t> n_threads;
  LocalInferenceToolCallingMode tool_calling = LocalInferenceToolCallingMode::Auto;
  LocalInferenceChatTemplate chat_template = EmbeddedTemplate{};
  bool enable_thinking = false;
  bool vision_capable = false;
  std::uint64_t image_token_estimate = 0;
  std::uint64_t mmproj_size_bytes = 0;
  friend bool operator==(const LocalInferenceModelSettingsDto&, const LocalInferenceModelSettingsDto&) = default;
};

// Readers: an object (the tag anywhere among its keys, unknown keys skipped) or the
// positional array form; failures carry the JSON reader's texts.
[[nodiscard]] json::Result<LocalInferenceSamplingConfig> decode_sampling(const json::Node& node);
[[nodiscard]] json::Result<LocalInferenceChatTemplate> decode_chat_template(const json::Node& node);
[[nodiscard]] json::Result<LocalInferenceToolCallingMode> decode_tool_calling(const json::Node& node);
[[nodiscard]] json::Result<LocalInferenceModelSettingsDto> decode_model_settings(const json::Node& node);

[[nodiscard]] Json encode_sampling(const LocalInferenceSamplingConfig& sampling);
[[nodiscard]] Json encode_chat_template(const LocalInferenceChatTemplate& chat_template);
[[nodiscard]] Json encode_model_settings(const LocalInferenceModelSettingsDto& settings);

// The download state of a model file.
enum class LocalModelState { NotDownloaded, Downloading, Downloaded };
struct LocalModelStatus {
  LocalModelState state = LocalModelState::NotDownloaded;
  std::optional<float> progress_percent;
  std::optional<std::uint64_t> bytes_downloaded;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> speed_bps;
};
[[nodiscard]] Json encode_model_status(const LocalModelStatus& status);

// One entry of the model list.
struct LocalModelEntry {
  std::string id;
  std::string repo_id;
  std::string filename;
  std::string quantization;
  std::uint64_t size_bytes = 0;
  LocalModelStatus status;
  bool recommended = false;
  bool is_loaded = false;
  LocalInferenceModelSettingsDto settings;
  bool vision_capable = false;
  std::optional<LocalModelStatus> mmproj_status;
};
// {"models": [...]}
[[nodiscard]] Json encode_local_models_list(const std::vector<LocalModelEntry>& models);

struct LocalInferenceDownloadProgress {
  std::string model_id;
  std::string status;
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t total_bytes = 0;
  float progress_percent = 0;
  std::optional<std::uint64_t> speed_bps;
  std::optional<std::uint64_t> eta_seconds;
  std::optional<std::string> error;
  bool task_exited = false;
};
// {"progress": ...}, or {} without progress.
[[nodiscard]] Json encode_local_download_progress(const std::optional<LocalInferenceDownloadProgress>& progress);

struct GgufFileEntry {
  std::string filename;
  std::uint64_t size_bytes = 0;
  std::string quantization;
  std::string download_url;
};
struct ModelVariantEntry {
  std::string variant_id;
  std::string label;
  std::string backend_id;
  std::string format;
  std::string model_id;
  std::string download_id;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> filename;
  std::optional<std::string> download_url;
  std::string description;
  std::uint8_t quality_rank = 0;
  bool sharded = false;
  bool supported = false;
  std::optional<std::string> unsupported_reason;
};
struct HuggingFaceModelEntry {
  std::string repo_id;
  std::string author;
  std::string model_name;
  std::uint64_t downloads = 0;
  std::vector<GgufFileEntry> gguf_files;
  std::vector<ModelVariantEntry> variants;
};
[[nodiscard]] Json encode_gguf_files(const std::vector<GgufFileEntry>& files);
[[nodiscard]] Json encode_model_variants(const std::vector<ModelVariantEntry>& variants);
// {"models": [...]}
[[nodiscard]] Json encode_huggingface_search(const std::vector<HuggingFaceModelEntry>& models);

// {"modelId"}
[[nodiscard]] Json encode_model_download(const std::string& model_id);
// {"settings"}
[[nodiscard]] Json encode_model_settings_response(const LocalInferenceModelSettingsDto& settings);
// {"variants", "recommendedIndex" (when known), "availableMemoryBytes", "downloadedQuants",
// "downloadedVariants"}
[[nodiscard]] Json encode_repo_variants(const std::vector<ModelVariantEntry>& variants,
                                         std::optional<std::uint64_t> recommended_index,
                                         std::uint64_t available_memory_bytes,
                                         const std::vector<std::string>& downloaded_quants,
                                         const std::vector<std::string>& downloaded_variants);
// {"templates"}
[[nodiscard]] Json encode_builtin_chat_templates(const std::vector<std::string>& templates);

}  // namespace tovan::acp_methods::local_inference
