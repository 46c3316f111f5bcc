#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/cli_agents/claude_code_provider.hpp"

#include <signal.h>

#include <chrono>
#include <ctime>
#include <fstream>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "tovan/async/join_handle.hpp"
#include "tovan/cli_agents/log_target.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/async_child_process.hpp"
#include "tovan/provider/uuid.hpp"

namespace tovan::cli_agents {

using provider::Json;
using provider::ProviderError;
using provider::StreamItem;
using provider::TovanMode;

namespace {

const char* mode_name(TovanMode m) {
  switch (m) {
    case TovanMode::Auto: return "auto";
    case TovanMode::Approve: return "approve";
    case TovanMode::SmartApprove: return "smart_approve";
    case TovanMode::Chat: return "chat";
  }
  return "auto";
}

std::string utc_date() {
  const auto now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

async::Task<std::string> collect_stderr(os::AsyncPipeReader err) {
  if (!err.is_open()) co_return std::string();
  auto all = co_await err.read_to_end();
  co_return all ? std::move(*all) : std::string();
}

// The answer to one can_use_tool question, compact and in the order the process reads.
std::string permission_answer(const std::string& request_id, bool allow, const Json& input, const std::string& tool_use_id,
                              const char* reason) {
  Json answer = Json::object();
  if (allow) {
    answer["behavior"] = "allow";
    answer["updatedInput"] = input;
    answer["toolUseID"] = tool_use_id;
  } else {
    answer["behavior"] = "deny";
    answer["message"] = reason;
  }
  Json body = Json::object();
  body["subtype"] = "success";
  body["request_id"] = request_id;
  body["response"] = std::move(answer);
  Json line = Json::object();
  line["type"] = "control_response";
  line["response"] = std::move(body);
  return provider::compact(line);
}

}  // namespace

namespace {

// One trimmed output line; none at the end of the output; an error text for a failed read.
async::Task<std::expected<std::optional<std::string>, std::string>> read_trimmed_line(os::AsyncPipeReader& out) {
  auto line = co_await out.read_line();
  if (!line) co_return std::unexpected(line.error().reason());
  if (!*line) co_return std::optional<std::string>{};
  if (!base::is_valid_utf8(**line)) co_return std::unexpected(std::string("stream did not contain valid UTF-8"));
  co_return std::optional<std::string>(std::string(base::trim_whitespace(**line)));
}

// Sends one control request and reads until the answer carrying its id; its payload (null
// when it has none).
async::Task<provider::ProviderResult<Json>> control_round_trip(os::AsyncPipeWriter& in, os::AsyncPipeReader& out,
                                                               std::string id, std::string kind, Json body) {
  Json request = Json::object();
  request["type"] = "control_request";
  request["request_id"] = id;
  request["request"] = std::move(body);
  auto written = co_await in.write_all(provider::compact(request) + "\n");
  if (!written) {
    co_return std::unexpected(
        ProviderError::request_failed(fmt::format("Failed to write {} request: {}", kind, written.error().reason())));
  }
  for (;;) {
    auto line = co_await read_trimmed_line(out);
    if (!line) {
      co_return std::unexpected(ProviderError::request_failed(fmt::format("Failed to read {} response: {}", kind, line.error())));
    }
    if (!*line) {
      co_return std::unexpected(
          ProviderError::request_failed(fmt::format("CLI process terminated while waiting for {} response", kind)));
    }
    if ((*line)->empty()) continue;
    auto record = Json::parse(**line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) continue;
    auto response = record.find("response");
    if (response == record.end() || !response->is_object()) continue;
    auto subtype = response->find("subtype");
    auto rid = response->find("request_id");
    if (subtype == response->end() || rid == response->end() || !rid->is_string() || *rid != id) continue;
    if (*subtype == "success") {
      auto payload = response->find("response");
      co_return payload == response->end() ? Json() : *payload;
    }
    if (*subtype == "error") {
      auto e = response->find("error");
      const std::string text = e != response->end() && e->is_string() ? e->get<std::string>() : std::string();
      co_return std::unexpected(ProviderError::request_failed(fmt::format("{} failed: {}", kind, text)));
    }
  }
}

// The program with the stream-json options every use of it starts with.
os::SpawnOptions base_command(const std::filesystem::path& program) {
  os::SpawnOptions options;
  options.argv = {program.string(), "--input-format", "stream-json", "--output-format", "stream-json", "--verbose"};
  options.remove = {"CLAUDECODE"};
  options.stdin_mode = options.stdout_mode = options.stderr_mode = os::Stdio::Pipe;
  return options;
}

}  // namespace

struct ClaudeSession {
  async::AsyncMutex lock;
  std::unique_ptr<os::AsyncChildProcess> child;
  os::AsyncPipeWriter in;
  os::AsyncPipeReader out;
  std::string current_model;
  std::optional<os::TempFile> prompt_file;
  std::uint64_t next_request = 0;
  bool model_confirmation_pending = false;
  bool turn_in_flight = false;
  // The process closed its output: every later turn of this provider fails.
  bool ended = false;
  async::JoinHandle<std::string> stderr_task;

  ~ClaudeSession() {
    stderr_task.abort();
    // Releasing the child kills its process group; the prompt file goes with its holder.
  }

  async::Task<std::expected<std::optional<std::string>, std::string>> read_line() {
    co_return co_await read_trimmed_line(out);
  }

  async::Task<provider::ProviderResult<Json>> control(const std::string& kind, Json body) {
    std::string request_id = fmt::format("req_{}", next_request++);
    co_return co_await control_round_trip(in, out, std::move(request_id), kind, std::move(body));
  }
};

std::string claude_user_line(const std::string& session_id, const std::vector<conversation::Message>& messages) {
  std::vector<const conversation::Message*> selected;
  if (auto last = last_user_message(messages); last < messages.size()) {
    for (auto i = last; i < messages.size(); ++i) {
      if (i == last || messages[i].metadata.turn_context) selected.push_back(&messages[i]);
    }
  } else {
    for (const auto& m : messages) selected.push_back(&m);
  }
  Json content = Json::array();
  for (const auto* m : selected) {
    const std::string prefix = m->role == conversation::Role::User ? "Human: " : "Assistant: ";
    std::vector<std::string> pieces;
    auto flush = [&] {
      if (pieces.empty()) return;
      std::string text = prefix;
      for (std::size_t i = 0; i < pieces.size(); ++i) text += (i > 0 ? "\n" : "") + pieces[i];
      Json part = Json::object();
      part["type"] = "text";
      part["text"] = std::move(text);
      content.push_back(std::move(part));
      pieces.clear();
    };
    for (const auto& item : m->content) {
      if (const auto* t = std::get_if<conversation::TextContent>(&item)) {
        pieces.push_back(t->text);
      } else if (const auto* req = std::get_if<conversation::ToolRequest>(&item)) {
        if (req->tool_call) pieces.push_back("[tool_use: " + req->tool_call->name + " id=" + req->id + "]");
      } else if (const auto* res = std::get_if<conversation::ToolResponse>(&item)) {
        if (res->tool_result) pieces.push_back("[tool_result id=" + res->id + "] " + result_texts(*res->tool_result));
      } else if (const auto* img = std::get_if<conversation::ImageContent>(&item)) {
        flush();
        Json source = Json::object();
        source["type"] = "base64";
        source["media_type"] = img->mime_type;
        source["data"] = img->data;
        Json part = Json::object();
        part["type"] = "image";
        part["source"] = std::move(source);
        content.push_back(std::move(part));
      }
    }
    flush();
  }
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  Json line = Json::object();
  line["type"] = "user";
  line["session_id"] = session_id;
  line["message"] = std::move(message);
  return provider::compact(line);
}

namespace {

std::string result_error_text(const Json& record) {
  auto st = record.find("subtype");
  const std::string subtype = st != record.end() && st->is_string() ? st->get<std::string>() : "error";
  std::vector<std::string> texts;
  if (auto e = record.find("error"); e != record.end() && e->is_string()) texts.push_back(e->get<std::string>());
  if (auto es = record.find("errors"); es != record.end() && es->is_array()) {
    for (const auto& e : *es) {
      if (e.is_string()) texts.push_back(e.get<std::string>());
    }
  }
  if (auto r = record.find("result"); r != record.end() && r->is_string()) texts.push_back(r->get<std::string>());
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) joined += (i > 0 ? "; " : "") + texts[i];
  std::string detail;
  if (subtype == "success") {
    detail = joined.empty() ? "success" : joined;
  } else {
    detail = joined.empty() ? subtype : subtype + ": " + joined;
  }
  return "Claude CLI error: " + detail;
}

class ClaudeTurn : public provider::MessageStream {
public:
  ClaudeTurn(std::string model, std::string user_line, std::shared_ptr<ClaudeSession> session,
             std::shared_ptr<PendingPermissions> pending)
      : model_(std::move(model)),
        user_line_(std::move(user_line)),
        id_(provider::random_uuid_v4()),
        session_(std::move(session)),
        pending_(std::move(pending)) {}

  async::Task<std::optional<std::expected<StreamItem, ProviderError>>> next() override {
    if (phase_ == Phase::Done) co_return std::nullopt;
    auto& s = *session_;
    if (phase_ == Phase::Start) {
      guard_.emplace(co_await s.lock.lock());
      if (s.ended) co_return finish(ProviderError::request_failed("Claude CLI process terminated unexpectedly"));
      if (auto denied = co_await deny_pending(); !denied) co_return finish(std::move(denied.error()));
      if (s.turn_in_flight) co_await drain();
      if (model_ != s.current_model) {
        Json body = Json::object();
        body["subtype"] = "set_model";
        body["model"] = model_;
        auto switched = co_await s.control("set_model", std::move(body));
        if (!switched) co_return finish(std::move(switched.error()));
        s.current_model = model_;
        s.model_confirmation_pending = true;
      }
      if (auto w = co_await s.in.write_all(user_line_); !w) {
        co_return finish(ProviderError::request_failed("Failed to write to stdin: " + w.error().reason()));
      }
      if (auto w = co_await s.in.write_all("\n"); !w) {
        co_return finish(ProviderError::request_failed("Failed to write newline to stdin: " + w.error().reason()));
      }
      s.turn_in_flight = true;
      created_ = conversation::now_seconds();
      phase_ = Phase::Reading;
    } else if (phase_ == Phase::Deciding) {
      // Text after a confirmation belongs to a new message.
      id_ = provider::random_uuid_v4();
      auto decision = co_await decision_.receive();
      {
        std::lock_guard lock(pending_->mutex);
        pending_->waiting.erase(question_id_);
      }
      const bool allow = decision && (decision->permission == conversation::Permission::AllowOnce ||
                                      decision->permission == conversation::Permission::AlwaysAllow);
      const auto answer = permission_answer(question_id_, allow, question_input_, question_tool_use_id_,
                                            "User denied the tool call");
      log::debug(kClaudeCodeLogTarget, "can_use_tool control_response sent", {{"json", answer}});
      if (auto w = co_await s.in.write_all(answer + "\n"); !w) {
        co_return finish(ProviderError::request_failed("Failed to write permission response: " + w.error().reason()));
      }
      phase_ = Phase::Reading;
    }
    for (;;) {
      auto line = co_await s.read_line();
      if (!line) {
        s.turn_in_flight = false;
        co_return finish(ProviderError::request_failed("Failed to read streaming output: " + line.error()));
      }
      if (!*line) {
        s.turn_in_flight = false;
        s.ended = true;
        // The turn's answer stopped before its result line.
        co_return finish(provider::stream_ended_early());
      }
      if ((*line)->empty()) continue;
      auto record = Json::parse(**line, nullptr, false);
      if (record.is_discarded() || !record.is_object()) continue;
      auto type_it = record.find("type");
      if (type_it == record.end() || !type_it->is_string()) continue;
      const auto& type = type_it->get_ref<const std::string&>();
      if (type == "error") {
        s.turn_in_flight = false;
        co_return finish(error_from_json("Claude CLI", record));
      }
      if (type == "result") {
        s.turn_in_flight = false;
        if (auto e = record.find("is_error"); e != record.end() && *e == true) {
          co_return finish(ProviderError::request_failed(result_error_text(record)));
        }
        if (auto u = record.find("usage"); u != record.end()) merge_result_usage(usage_from_json(*u));
        phase_ = Phase::Done;
        guard_.reset();
        co_return StreamItem{std::nullopt, provider::ProviderUsage{.model = model_, .usage = usage_}};
      }
      if (type == "system") {
        if (s.model_confirmation_pending) {
          if (auto m = record.find("model"); m != record.end() && m->is_string()) {
            log::debug(kClaudeCodeLogTarget, "set_model resolved", {{"from", s.current_model}, {"to", m->get<std::string>()}});
          }
          s.model_confirmation_pending = false;
        }
        continue;
      }
      if (type == "stream_event") {
        if (auto text = stream_event(record); !text.empty()) {
          auto message = conversation::Message::assistant().with_created(created_).with_text(std::move(text));
          message.id = id_;
          co_return StreamItem{std::move(message), std::nullopt};
        }
        continue;
      }
      if (type == "control_request") {
        if (auto question = can_use_tool(record)) co_return std::move(*question);
      }
    }
  }

private:
  enum class Phase { Start, Reading, Deciding, Done };

  std::expected<StreamItem, ProviderError> finish(ProviderError e) {
    phase_ = Phase::Done;
    guard_.reset();
    return std::unexpected(std::move(e));
  }

  // Questions an abandoned turn left open are refused before the new user line goes out.
  async::Task<provider::ProviderResult<>> deny_pending() {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(pending_->mutex);
      for (auto& [id, tx] : pending_->waiting) ids.push_back(id);
      pending_->waiting.clear();
    }
    for (const auto& id : ids) {
      (void)co_await session_->in.write_all(permission_answer(id, false, Json::object(), "", "Stream cancelled") + "\n");
    }
    co_return provider::ProviderResult<>{};
  }

  // The rest of an abandoned turn, read up to its end (at most 30 seconds).
  async::Task<void> drain() {
    using namespace boost::asio::experimental::awaitable_operators;
    log::debug(kClaudeCodeLogTarget, "Draining cancelled response from CLI process");
    boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, std::chrono::seconds(30));
    auto reading = [](ClaudeSession& s) -> async::Task<void> {
      for (;;) {
        auto line = co_await s.read_line();
        if (!line || !*line) co_return;
        if ((*line)->empty()) continue;
        auto record = Json::parse(**line, nullptr, false);
        if (record.is_discarded()) {
          log::trace(kClaudeCodeLogTarget, "Non-JSON line during drain", {{"line", **line}});
          continue;
        }
        if (record.is_object()) {
          auto t = record.find("type");
          if (t != record.end() && (*t == "result" || *t == "error")) co_return;
        }
      }
    };
    auto outcome = co_await (reading(*session_) || deadline.async_wait(boost::asio::use_awaitable));
    if (outcome.index() == 0) {
      session_->turn_in_flight = false;
      log::debug(kClaudeCodeLogTarget, "Drain complete, protocol re-synced");
    } else {
      log::warn(kClaudeCodeLogTarget, "Drain did not complete in 30s; will retry on next request");
    }
  }

  std::string stream_event(const Json& record) {
    auto event = record.find("event");
    if (event == record.end() || !event->is_object()) return {};
    auto t = event->find("type");
    if (t == event->end() || !t->is_string()) return {};
    if (*t == "message_start") {
      auto m = event->find("message");
      if (m != event->end() && m->is_object()) {
        if (auto u = m->find("usage"); u != m->end()) {
          auto read = usage_from_json(*u);
          if (read.input_tokens) {
            usage_.input_tokens = read.input_tokens;
            usage_.cache_read_input_tokens = read.cache_read_input_tokens;
            usage_.cache_write_input_tokens = read.cache_write_input_tokens;
          }
        }
      }
    } else if (*t == "message_delta") {
      if (auto u = event->find("usage"); u != event->end()) {
        auto read = usage_from_json(*u);
        if (read.output_tokens) usage_.output_tokens = read.output_tokens;
      }
    } else if (*t == "content_block_delta") {
      auto d = event->find("delta");
      if (d != event->end() && d->is_object()) {
        auto dt = d->find("type");
        auto text = d->find("text");
        if (dt != d->end() && *dt == "text_delta" && text != d->end() && text->is_string()) return text->get<std::string>();
      }
    }
    return {};
  }

  void merge_result_usage(const conversation::Usage& r) {
    auto& a = usage_;
    conversation::Usage m;
    m.output_tokens = r.output_tokens ? r.output_tokens : a.output_tokens;
    m.cache_read_input_tokens = r.cache_read_input_tokens ? r.cache_read_input_tokens : a.cache_read_input_tokens;
    m.cache_write_input_tokens = r.cache_write_input_tokens ? r.cache_write_input_tokens : a.cache_write_input_tokens;
    if (r.input_tokens && !r.cache_read_input_tokens && !r.cache_write_input_tokens) {
      const auto cache = conversation::saturating_add(a.cache_read_input_tokens.value_or(0),
                                                      a.cache_write_input_tokens.value_or(0));
      m.input_tokens = conversation::saturating_add(*r.input_tokens, cache);
    } else {
      m.input_tokens = r.input_tokens ? r.input_tokens : a.input_tokens;
    }
    if (m.input_tokens && m.output_tokens) {
      m.total_tokens = conversation::saturating_add(*m.input_tokens, *m.output_tokens);
    } else {
      m.total_tokens = m.input_tokens ? m.input_tokens : m.output_tokens;
    }
    usage_ = m;
  }

  // A can_use_tool question becomes a tool confirmation; the turn then waits for the user.
  std::optional<std::expected<StreamItem, ProviderError>> can_use_tool(const Json& record) {
    auto rid = record.find("request_id");
    auto request = record.find("request");
    if (rid == record.end() || !rid->is_string() || request == record.end() || !request->is_object()) return std::nullopt;
    auto subtype = request->find("subtype");
    auto tool = request->find("tool_name");
    if (subtype == request->end() || *subtype != "can_use_tool" || tool == request->end() || !tool->is_string()) {
      return std::nullopt;
    }
    auto input = request->find("input");
    if (input != request->end() && !input->is_object()) return std::nullopt;
    auto use_id = request->find("tool_use_id");
    if (use_id != request->end() && !use_id->is_string()) return std::nullopt;
    log::debug(kClaudeCodeLogTarget, "can_use_tool control_request received", {{"raw", provider::compact(record)}});
    question_id_ = rid->get<std::string>();
    question_input_ = input != request->end() ? *input : Json::object();
    question_tool_use_id_ = use_id != request->end() ? use_id->get<std::string>() : std::string();
    auto [tx, rx] = async::make_oneshot<conversation::PermissionConfirmation>();
    decision_ = std::move(rx);
    {
      std::lock_guard lock(pending_->mutex);
      pending_->waiting.insert_or_assign(question_id_, std::move(tx));
    }
    phase_ = Phase::Deciding;
    conversation::ToolConfirmation confirmation{question_id_, tool->get<std::string>(), question_input_, std::nullopt};
    auto message = conversation::Message::assistant().with_content(conversation::ActionRequired{std::move(confirmation)});
    return StreamItem{std::move(message), std::nullopt};
  }

  std::string model_;
  std::string user_line_;
  std::string id_;
  std::shared_ptr<ClaudeSession> session_;
  std::shared_ptr<PendingPermissions> pending_;
  std::optional<async::AsyncMutex::Guard> guard_;
  Phase phase_ = Phase::Start;
  std::int64_t created_ = 0;
  conversation::Usage usage_;
  std::string question_id_;
  Json question_input_;
  std::string question_tool_use_id_;
  async::OneshotReceiver<conversation::PermissionConfirmation> decision_;
};

}  // namespace

ClaudeCodeProvider::ClaudeCodeProvider(ClaudeCodeSettings settings)
    : settings_(std::move(settings)), pending_(std::make_shared<PendingPermissions>()) {}

ClaudeCodeProvider::~ClaudeCodeProvider() = default;

async::Task<provider::ProviderResult<>> ClaudeCodeProvider::update_mode(TovanMode mode) {
  std::lock_guard lock(mode_mutex_);
  if (!mode_) {
    mode_ = mode;
  } else if (*mode_ != mode) {
    co_return std::unexpected(ProviderError::request_failed(
        fmt::format("Mode change not supported: session is {}, requested {}", mode_name(*mode_), mode_name(mode))));
  }
  co_return provider::ProviderResult<>{};
}

async::Task<bool> ClaudeCodeProvider::answer_permission_request(
    std::string request_id, conversation::PermissionConfirmation confirmation) {
  std::lock_guard lock(pending_->mutex);
  auto it = pending_->waiting.find(request_id);
  if (it == pending_->waiting.end()) co_return false;
  auto tx = std::move(it->second);
  pending_->waiting.erase(it);
  (void)std::move(tx).send(confirmation);
  co_return true;
}

async::Task<provider::ProviderResult<std::shared_ptr<ClaudeSession>>> ClaudeCodeProvider::session(
    const provider::ModelConfig& config, const std::string& system) {
  auto permit = co_await start_.lock();
  if (session_) co_return session_;
  const auto program = settings_.command.path.string();
  auto options = base_command(settings_.command.path);
  auto& argv = options.argv;
  if (settings_.mcp_config) {
    argv.emplace_back("--mcp-config");
    argv.push_back(settings_.mcp_config->path().string());
    argv.emplace_back("--strict-mcp-config");
  }
  argv.emplace_back("--include-partial-messages");
  const auto folder = settings_.state_folder / "claude-code";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto file = os::TempFile::create(folder, "system-prompt-" + utc_date() + "_", ".txt");
  if (!file) {
    co_return std::unexpected(ProviderError::request_failed("Failed to create Claude CLI system prompt file: " + file.error().display()));
  }
  {
    std::ofstream out(file->path(), std::ios::binary | std::ios::trunc);
    out << strip_extensions_section(system);
    if (!out.flush()) {
      co_return std::unexpected(ProviderError::request_failed("Failed to create Claude CLI system prompt file: write failed"));
    }
  }
  argv.emplace_back("--system-prompt-file");
  argv.push_back(file->path().string());
  argv.emplace_back("--model");
  argv.push_back(config.model_name);
  const auto mode = settings_.configured_mode ? settings_.configured_mode() : TovanMode::Auto;
  const bool asks = mode == TovanMode::Approve || mode == TovanMode::SmartApprove;
  if (mode == TovanMode::Auto) argv.emplace_back("--dangerously-skip-permissions");
  if (asks) {
    argv.emplace_back("--permission-prompt-tool");
    argv.emplace_back("stdio");
  }
  auto executor = co_await boost::asio::this_coro::executor;
  auto spawned = os::AsyncChildProcess::spawn(executor, options);
  if (!spawned) {
    co_return std::unexpected(ProviderError::request_failed(
        fmt::format("Failed to spawn Claude CLI command '{}': {}.", program, spawned.error().reason())));
  }
  auto s = std::make_shared<ClaudeSession>();
  s->child = std::make_unique<os::AsyncChildProcess>(std::move(*spawned));
  if (!s->child->stdin_pipe().is_open()) co_return std::unexpected(ProviderError::request_failed("Failed to capture stdin"));
  if (!s->child->stdout_pipe().is_open()) co_return std::unexpected(ProviderError::request_failed("Failed to capture stdout"));
  s->in = std::move(s->child->stdin_pipe());
  s->out = std::move(s->child->stdout_pipe());
  s->stderr_task = async::spawn_joinable(executor, collect_stderr(std::move(s->child->stderr_pipe())), "claude stderr");
  s->current_model = config.model_name;
  s->prompt_file = std::move(*file);
  if (asks) {
    Json body = Json::object();
    body["subtype"] = "initialize";
    TOVAN_CO_TRY_VOID(co_await s->control("initialize", std::move(body)));
  }
  session_ = s;
  co_return s;
}

async::Task<provider::ProviderResult<std::vector<std::string>>> ClaudeCodeProvider::fetch_supported_models() {
  auto options = base_command(settings_.command.path);
  auto executor = co_await boost::asio::this_coro::executor;
  auto spawned = os::AsyncChildProcess::spawn(executor, options);
  if (!spawned) {
    co_return std::unexpected(ProviderError::request_failed("Failed to spawn CLI for model listing: " + spawned.error().reason()));
  }
  if (!spawned->stdin_pipe().is_open()) co_return std::unexpected(ProviderError::request_failed("Failed to capture stdin"));
  if (!spawned->stdout_pipe().is_open()) co_return std::unexpected(ProviderError::request_failed("Failed to capture stdout"));
  // Standard error is drained so that a talkative program cannot stall the exchange.
  auto err = async::spawn_joinable(executor, collect_stderr(std::move(spawned->stderr_pipe())), "claude listing stderr");
  Json body = Json::object();
  body["subtype"] = "initialize";
  auto answer = co_await control_round_trip(spawned->stdin_pipe(), spawned->stdout_pipe(), "model_list", "initialize",
                                            std::move(body));
  (void)spawned->kill_group(SIGTERM);
  (void)co_await spawned->wait();
  err.abort();
  std::vector<std::string> models;
  if (!answer || !answer->is_object()) co_return models;
  auto list = answer->find("models");
  if (list == answer->end() || !list->is_array()) co_return models;
  for (const auto& m : *list) {
    if (!m.is_object()) continue;
    if (auto v = m.find("value"); v != m.end() && v->is_string()) models.push_back(v->get<std::string>());
  }
  co_return models;
}

async::Task<provider::ProviderResult<provider::MessageStreamPtr>> ClaudeCodeProvider::stream(
    const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
    std::vector<provider::ToolDefinition>) {
  const auto session_id = settings_.command.session_id ? settings_.command.session_id() : std::string();
  TOVAN_CO_TRY(auto s, co_await session(config, system));
  provider::MessageStreamPtr turn =
      std::make_unique<ClaudeTurn>(config.model_name, claude_user_line(session_id, messages), std::move(s), pending_);
  co_return turn;
}

}  // namespace tovan::cli_agents
