#include "tovan/acp_methods/local_inference_records.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/params.hpp>
#include "tovan/json/value_ops.hpp"
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::local_inference {

namespace {

using json::Node;
using json::ObjectReader;

constexpr std::string_view kSamplingTags[] = {"Greedy", "Temperature", "MirostatV2"};
constexpr std::string_view kTemplateTags[] = {"embedded", "builtin", "custom_inline"};
constexpr std::string_view kToolCallingNames[] = {"auto", "force_native", "force_emulated"};
constexpr std::string_view kStateNames[] = {"NotDownloaded", "Downloading", "Downloaded"};

Json f32(float v) { return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(); }

template <class T>
void put(Json& out, const char* key, const std::optional<T>& v) {
  json::put_present(out, key, v);
}
void put(Json& out, const char* key, const std::optional<float>& v) {
  if (v) out[key] = f32(*v);
}

using Seed = std::optional<std::uint32_t>;

}  // namespace

LocalInferenceSamplingConfig default_sampling() { return TemperatureSampling{}; }

json::Result<LocalInferenceSamplingConfig> decode_sampling(const Node& node) {
  TOVAN_TRY(auto tagged, json::read_tagged(node, "type", "internally tagged enum LocalInferenceSamplingConfig", kSamplingTags));
  switch (tagged.variant) {
    case 0: {
      ObjectReader r = tagged.fields("unit variant LocalInferenceSamplingConfig::Greedy");
      return r.finish(LocalInferenceSamplingConfig(Greedy{}));
    }
    case 1: {
      ObjectReader r = tagged.fields("struct variant LocalInferenceSamplingConfig::Temperature");
      TemperatureSampling t;
      t.temperature = r.required<float>("temperature");
      t.top_k = r.required<std::int32_t>("topK");
      t.top_p = r.required<float>("topP");
      t.min_p = r.required<float>("minP");
      t.seed = r.defaulted<Seed>("seed", std::nullopt);
      return r.finish(LocalInferenceSamplingConfig(t));
    }
    default: {
      ObjectReader r = tagged.fields("struct variant LocalInferenceSamplingConfig::MirostatV2");
      MirostatV2 m;
      m.tau = r.required<float>("tau");
      m.eta = r.required<float>("eta");
      m.seed = r.defaulted<Seed>("seed", std::nullopt);
      return r.finish(LocalInferenceSamplingConfig(m));
    }
  }
}

json::Result<LocalInferenceChatTemplate> decode_chat_template(const Node& node) {
  TOVAN_TRY(auto tagged, json::read_tagged(node, "type", "internally tagged enum LocalInferenceChatTemplate", kTemplateTags));
  switch (tagged.variant) {
    case 0: {
      ObjectReader r = tagged.fields("unit variant LocalInferenceChatTemplate::Embedded");
      return r.finish(LocalInferenceChatTemplate(EmbeddedTemplate{}));
    }
    case 1: {
      ObjectReader r = tagged.fields("struct variant LocalInferenceChatTemplate::Builtin");
      BuiltinTemplate b{r.required<std::string>("name")};
      return r.finish(LocalInferenceChatTemplate(std::move(b)));
    }
    default: {
      ObjectReader r = tagged.fields("struct variant LocalInferenceChatTemplate::CustomInline");
      CustomInlineTemplate c{r.required<std::string>("template")};
      return r.finish(LocalInferenceChatTemplate(std::move(c)));
    }
  }
}

json::Result<LocalInferenceToolCallingMode> decode_tool_calling(const Node& node) {
  return json::enum_reader<LocalInferenceToolCallingMode>(kToolCallingNames)(node);
}

json::Result<LocalInferenceModelSettingsDto> decode_model_settings(const Node& node) {
  ObjectReader r(node, "struct LocalInferenceModelSettingsDto", acp_protocol::kCustomRecord);
  LocalInferenceModelSettingsDto s;
  s.backend_id = r.defaulted<std::optional<std::string>>("backendId", std::nullopt);
  s.context_size = r.defaulted<std::optional<std::uint32_t>>("contextSize", std::nullopt);
  s.max_output_tokens = r.defaulted("maxOutputTokens", std::optional<std::uint64_t>(), &server::read_optional_usize);
  s.draft_model = r.defaulted<std::optional<std::string>>("draftModel", std::nullopt);
  s.sampling = r.defaulted("sampling", default_sampling(), &decode_sampling);
  s.repeat_penalty = r.required<float>("repeatPenalty");
  s.repeat_last_n = r.required<std::int32_t>("repeatLastN");
  s.frequency_penalty = r.required<float>("frequencyPenalty");
  s.presence_penalty = r.required<float>("presencePenalty");
  s.n_batch = r.defaulted<std::optional<std::uint32_t>>("nBatch", std::nullopt);
  s.n_gpu_layers = r.defaulted<std::optional<std::uint32_t>>("nGpuLayers", std::nullopt);
  s.use_mlock = r.required<bool>("useMlock");
  s.flash_attention = r.defaulted<std::optional<bool>>("flashAttention", std::nullopt);
  s.n_threads = r.defaulted<std::optional<std::int32_t>>("nThreads", std::nullopt);
  s.tool_calling = r.defaulted("toolCalling", LocalInferenceToolCallingMode::Auto, &decode_tool_calling);
  s.chat_template = r.defaulted("chatTemplate", LocalInferenceChatTemplate(EmbeddedTemplate{}), &decode_chat_template);
  s.enable_thinking = r.required<bool>("enableThinking");
  s.vision_capable = r.required<bool>("visionCapable");
  s.image_token_estimate = r.required("imageTokenEstimate", &server::read_usize);
  s.mmproj_size_bytes = r.required<std::uint64_t>("mmprojSizeBytes");
  return r.finish(std::move(s));
}

Json encode_sampling(const LocalInferenceSamplingConfig& sampling) {
  Json out = Json::object();
  out["type"] = kSamplingTags[sampling.index()];
  if (const auto* t = std::get_if<TemperatureSampling>(&sampling)) {
    out["temperature"] = f32(t->temperature);
    out["topK"] = t->top_k;
    out["topP"] = f32(t->top_p);
    out["minP"] = f32(t->min_p);
    put(out, "seed", t->seed);
  } else if (const auto* m = std::get_if<MirostatV2>(&sampling)) {
    out["tau"] = f32(m->tau);
    out["eta"] = f32(m->eta);
    put(out, "seed", m->seed);
  }
  return out;
}

Json encode_chat_template(const LocalInferenceChatTemplate& chat_template) {
  Json out = Json::object();
  out["type"] = kTemplateTags[chat_template.index()];
  if (const auto* b = std::get_if<BuiltinTemplate>(&chat_template)) out["name"] = b->name;
  if (const auto* c = std::get_if<CustomInlineTemplate>(&chat_template)) out["template"] = c->template_text;
  return out;
}

Json encode_model_settings(const LocalInferenceModelSettingsDto& s) {
  Json out = Json::object();
  put(out, "backendId", s.backend_id);
  put(out, "contextSize", s.context_size);
  put(out, "maxOutputTokens", s.max_output_tokens);
  put(out, "draftModel", s.draft_model);
  out["sampling"] = encode_sampling(s.sampling);
  out["repeatPenalty"] = f32(s.repeat_penalty);
  out["repeatLastN"] = s.repeat_last_n;
  out["frequencyPenalty"] = f32(s.frequency_penalty);
  out["presencePenalty"] = f32(s.presence_penalty);
  put(out, "nBatch", s.n_batch);
  put(out, "nGpuLayers", s.n_gpu_layers);
  out["useMlock"] = s.use_mlock;
  put(out, "flashAttention", s.flash_attention);
  put(out, "nThreads", s.n_threads);
  out["toolCalling"] = kToolCallingNames[static_cast<std::size_t>(s.tool_calling)];
  out["chatTemplate"] = encode_chat_template(s.chat_template);
  out["enableThinking"] = s.enable_thinking;
  out["visionCapable"] = s.vision_capable;
  out["imageTokenEstimate"] = s.image_token_estimate;
  out["mmprojSizeBytes"] = s.mmproj_size_bytes;
  return out;
}

Json encode_model_status(const LocalModelStatus& status) {
  Json out = Json::object();
  out["state"] = kStateNames[static_cast<std::size_t>(status.state)];
  put(out, "progressPercent", status.progress_percent);
  put(out, "bytesDownloaded", status.bytes_downloaded);
  put(out, "totalBytes", status.total_bytes);
  put(out, "speedBps", status.speed_bps);
  return out;
}

Json encode_local_models_list(const std::vector<LocalModelEntry>& models) {
  Json list = Json::array();
  for (const auto& m : models) {
    Json e = Json::object();
    e["id"] = m.id;
    e["repoId"] = m.repo_id;
    e["filename"] = m.filename;
    e["quantization"] = m.quantization;
    e["sizeBytes"] = m.size_bytes;
    e["status"] = encode_model_status(m.status);
    e["recommended"] = m.recommended;
    e["isLoaded"] = m.is_loaded;
    e["settings"] = encode_model_settings(m.settings);
    e["visionCapable"] = m.vision_capable;
    if (m.mmproj_status) e["mmprojStatus"] = encode_model_status(*m.mmproj_status);
    list.push_back(std::move(e));
  }
  return Json{{"models", std::move(list)}};
}

Json encode_local_download_progress(const std::optional<LocalInferenceDownloadProgress>& progress) {
  Json out = Json::object();
  if (!progress) return out;
  Json p = Json::object();
  p["modelId"] = progress->model_id;
  p["status"] = progress->status;
  p["bytesDownloaded"] = progress->bytes_downloaded;
  p["totalBytes"] = progress->total_bytes;
  p["progressPercent"] = f32(progress->progress_percent);
  put(p, "speedBps", progress->speed_bps);
  put(p, "etaSeconds", progress->eta_seconds);
  put(p, "error", progress->error);
  p["taskExited"] = progress->task_exited;
  out["progress"] = std::move(p);
  return out;
}

Json encode_gguf_files(const std::vector<GgufFileEntry>& files) {
  Json out = Json::array();
  for (const auto& f : files) {
    Json e = Json::object();
    e["filename"] = f.filename;
    e["sizeBytes"] = f.size_bytes;
    e["quantization"] = f.quantization;
    e["downloadUrl"] = f.download_url;
    out.push_back(std::move(e));
  }
  return out;
}

Json encode_model_variants(const std::vector<ModelVariantEntry>& variants) {
  Json out = Json::array();
  for (const auto& v : variants) {
    Json e = Json::object();
    e["variantId"] = v.variant_id;
    e["label"] = v.label;
    e["backendId"] = v.backend_id;
    e["format"] = v.format;
    e["modelId"] = v.model_id;
    e["downloadId"] = v.download_id;
    e["sizeBytes"] = v.size_bytes;
    put(e, "filename", v.filename);
    put(e, "downloadUrl", v.download_url);
    e["description"] = v.description;
    e["qualityRank"] = v.quality_rank;
    e["sharded"] = v.sharded;
    e["supported"] = v.supported;
    put(e, "unsupportedReason", v.unsupported_reason);
    out.push_back(std::move(e));
  }
  return out;
}

Json encode_huggingface_search(const std::vector<HuggingFaceModelEntry>& models) {
  Json list = Json::array();
  for (const auto& m : models) {
    Json e = Json::object();
    e["repoId"] = m.repo_id;
    e["author"] = m.author;
    e["modelName"] = m.model_name;
    e["downloads"] = m.downloads;
    e["ggufFiles"] = encode_gguf_files(m.gguf_files);
    e["variants"] = encode_model_variants(m.variants);
    list.push_back(std::move(e));
  }
  return Json{{"models", std::move(list)}};
}

Json encode_model_download(const std::string& model_id) { return Json{{"modelId", model_id}}; }

Json encode_model_settings_response(const LocalInferenceModelSettingsDto& settings) {
  return Json{{"settings", encode_model_settings(settings)}};
}

Json encode_repo_variants(const std::vector<ModelVariantEntry>& variants, std::optional<std::uint64_t> recommended_index,
                           std::uint64_t available_memory_bytes, const std::vector<std::string>& downloaded_quants,
                           const std::vector<std::string>& downloaded_variants) {
  Json out = Json::object();
  out["variants"] = encode_model_variants(variants);
  put(out, "recommendedIndex", recommended_index);
  out["availableMemoryBytes"] = available_memory_bytes;
  out["downloadedQuants"] = downloaded_quants;
  out["downloadedVariants"] = downloaded_variants;
  return out;
}

Json encode_builtin_chat_templates(const std::vector<std::string>& templates) {
  return Json{{"templates", templates}};
}

}  // namespace tovan::acp_methods::local_inference
