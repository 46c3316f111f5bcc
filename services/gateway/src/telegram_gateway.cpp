/*
 * Talks to the Telegram Bot API over HTTP: long-polls for updates, passes text and voice messages
 * to a GatewayHandler, and sends replies and typing signals. start() runs the poll loop and spawns
 * a coroutine for each message it accepts. Named API methods go through call(), which gives back
 * the raw body for its caller to decode. Voice files are saved as temporary files and recorded in
 * a VoiceFileRegistry, which the gateway shares with a clean-up task spawned by start(). The
 * registry's mutex guards its entries; the files go by age, or when the registry is destroyed.
 */
#include "tovan/gateway/telegram_gateway.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <set>

#include <fmt/format.h>

#include <tovan/async/first_of.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/gateway/log_target.hpp>
#include <tovan/log/log.hpp>

#include "tovan/base/json.hpp"
#include "tovan/gateway/gateway_handler.hpp"
#include "tovan/gateway/telegram_texts.hpp"

namespace tovan::gateway {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultApiBase = "https://api.telegram.org";

// Request URLs carry the bot token in their path, so errors become text without the URL; otherwise
// the token would show up in logs and returned failures.
std::string http_error(const http::HttpError& e) { return e.display_without_url(); }

// The envelope: "ok" must be there and a boolean; "result" and "description" may not.
struct Envelope {
  bool ok = false;
  std::optional<Json> result;
  std::optional<std::string> description;
};

// Parses without exceptions: bad JSON, a non-object and a missing or non-boolean "ok" come back as
// errors. A null "result" counts as absent and a "description" that is not a string is dropped, so
// callers need only test whether the optionals are set.
std::expected<Envelope, std::string> read_envelope(const std::string& body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected("error decoding response body");
  auto ok = parsed.find("ok");
  if (ok == parsed.end() || !ok->is_boolean()) return std::unexpected("error decoding response body: missing field `ok`");
  Envelope out;
  out.ok = ok->get<bool>();
  if (auto r = parsed.find("result"); r != parsed.end() && !r->is_null()) out.result = *r;
  if (auto d = parsed.find("description"); d != parsed.end() && d->is_string()) out.description = d->get<std::string>();
  return out;
}

// Accepts one optional sign and then decimal digits to the end of the text. "-1001234" gives
// -1001234, while "", "-", " 12" and "12a" give nullopt.
std::optional<std::int64_t> parse_chat_id(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return std::nullopt;
  for (std::size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  }
  // strtoll reports overflow through errno and does not clear it on success, so an old value has
  // to be wiped first. "9223372036854775808", one above the int64 maximum, sets ERANGE and is
  // refused.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// Length and alphabet must agree with is_current_voice_name, or the sweep would not recognise the
// files. A name may repeat; save_voice_file tries again on a clash. Each thread has its own
// generator, so no lock is needed.
std::string random_suffix() {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (int i = 0; i < 6; ++i) out += alphabet[pick(rng)];
  return out;
}

// Makes one pass at once and then one about every 600 seconds; cancellation also ends the wait
// between them. The task holds its own shared_ptr, so the registry's destructor cannot run before
// this task has let go. A failed pass is logged and the next one still runs.
async::Task<void> voice_cleanup_task(std::shared_ptr<VoiceFileRegistry> registry, async::CancellationToken token) {
  while (!token.is_cancelled()) {
    if (auto cleaned = clean_voice_files(*registry, std::chrono::system_clock::now()); !cleaned) {
      log::warn(kTelegramLogTarget, "failed to clean up Telegram voice files", {{"error", cleaned.error().message()}});
    }
    auto waited = co_await async::until_cancelled(token, async::sleep_for(std::chrono::seconds(600)));
    if (!waited) co_return;
  }
}

// Both parameters are taken by value, because this coroutine may run on after the poll loop has
// moved to another update. A handler's failure ends in the log here and does not reach the loop.
async::Task<void> handle_incoming_task(GatewayHandler handler, IncomingMessage message) {
  auto handled = co_await handler.handle_message(std::move(message));
  if (!handled) log::error(kTelegramLogTarget, "error handling Telegram message", {{"error", handled.error().message()}});
}

}  // namespace

// Creates a new file under a random name, writes the whole contents and then records the path with
// the file's device and inode. The registry owns the file, not the caller who gets the path. If
// anything fails after creation, the file is deleted and nothing is registered.
Result<fs::path> save_voice_file(VoiceFileRegistry& registry, const std::string& contents,
                                 const std::optional<std::string>& mime_type) {
  const std::string suffix = "." + voice_file_extension(mime_type);
  for (int attempt = 0; attempt < 65536; ++attempt) {
    const fs::path path = registry.folder / ("tovan_voice_" + random_suffix() + suffix);
    // O_EXCL makes the call fail when the name is already taken, even by a link, so no existing
    // file is overwritten; EEXIST just leads to another name. Mode 0600 gives access to the owner
    // alone, and O_CLOEXEC keeps the descriptor out of programs this process starts.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fail(std::error_code(errno, std::generic_category()).message());
    // Callers build the message from errno before this lambda is entered, so its close and unlink
    // cannot change the reported reason.
    auto cleanup = [&](std::string why) {
      ::close(fd);
      ::unlink(path.c_str());
      return fail(std::move(why));
    };
    std::size_t written = 0;
    // write may take only part of the data. With 10000 bytes and a first write of 4096, the next
    // call offers the remaining 5904. Empty contents skip the loop and leave an empty file.
    while (written < contents.size()) {
      ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
      if (n < 0 && errno == EINTR) continue;
      // A return of zero counts as failure too, so the loop cannot spin without progress; EIO
      // stands in when errno holds no code.
      if (n <= 0) return cleanup(std::error_code(errno ? errno : EIO, std::generic_category()).message());
      written += static_cast<std::size_t>(n);
    }
    struct stat st {};
    // The identity is read from the open descriptor, so it belongs to the file just written and
    // not to whatever the path may name by now.
    if (::fstat(fd, &st) != 0) return cleanup(std::error_code(errno, std::generic_category()).message());
    ::close(fd);
    // The lock covers only the list, not the file work above. Until this push a concurrent
    // clean-up does not know the file, but its recent modification time keeps the sweep from
    // taking it.
    std::lock_guard lock(registry.mutex);
    registry.entries.push_back({path, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                std::chrono::system_clock::now()});
    return path;
  }
  return fail("too many temporary files exist");
}

namespace {

// Allows 1 to 16 characters, the first a letter or digit, the others also "_" or "-".
// voice_file_extension applies the same limits to a subtype it passes through, and the two must
// stay in step.
bool extension_ok(std::string_view ext) {
  if (ext.empty() || ext.size() > 16) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(ext[0])) return false;
  return std::all_of(ext.begin() + 1, ext.end(), [&](char c) { return alnum(c) || c == '_' || c == '-'; });
}

// "tovan_voice_" + 6 letters or digits + "." + extension.
bool is_current_voice_name(std::string_view name) {
  static constexpr std::string_view prefix = "tovan_voice_";
  // 8 is the least that can follow the prefix: six random characters, the dot and one character of
  // extension. This also keeps rest[6] and substr(7) in range. "tovan_voice_aB3xY9.ogg" passes;
  // the folder name "tovan_voice" does not.
  if (!name.starts_with(prefix) || name.size() < prefix.size() + 8) return false;
  auto rest = name.substr(prefix.size());
  for (std::size_t i = 0; i < 6; ++i) {
    char c = rest[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return rest[6] == '.' && extension_ok(rest.substr(7));
}

// "voice_" + a hyphenated UUID + "." + extension, in the older "tovan_voice" folder.
bool is_legacy_voice_name(std::string_view name) {
  static constexpr std::string_view prefix = "voice_";
  // 38 is 36 characters of UUID, the dot and at least one character of extension.
  if (!name.starts_with(prefix) || name.size() < prefix.size() + 38) return false;
  auto rest = name.substr(prefix.size());
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = rest[i];
    // The UUID groups are 8-4-4-4-12 digits long, which puts the hyphens at offsets 8, 13, 18 and
    // 23.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (hyphen ? c != '-' : !hex) return false;
  }
  return rest[36] == '.' && extension_ok(rest.substr(37));
}

// Takes the code as an argument instead of reading errno, since callers may have made other system
// calls before they report.
Result<void> os_failure(int code) { return fail(std::error_code(code, std::generic_category()).message() + " (os error " + std::to_string(code) + ")"); }

// Removes `name` in the open folder only while it is the regular file of that identity.
// False only when that file is there and stays: it could not be examined or removed.
bool remove_if_same(int dir, const std::string& name, std::uint64_t device, std::uint64_t inode) {
  struct stat st {};
  // The link itself is examined, not its target. A name that is gone counts as done; another error
  // gives false, so that the caller can keep tracking the file.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (!S_ISREG(st.st_mode)) return true;
  // Another device or inode means that a different file now has this name. It is left alone, and
  // true tells the caller that there is nothing more to track.
  if (static_cast<std::uint64_t>(st.st_dev) != device || static_cast<std::uint64_t>(st.st_ino) != inode) return true;
  return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
}

// Untracked voice files of that name form, older than the cutoff, in the open folder.
Result<void> sweep_folder(int dir, bool (*matches)(std::string_view), const std::set<std::string>& live,
                          std::chrono::system_clock::time_point cutoff) {
  // closedir also closes the descriptor given to fdopendir, so the listing uses a duplicate. dir
  // stays open for the calls below and for the caller, who closes it.
  int listing = ::dup(dir);
  if (listing < 0) return os_failure(errno);
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    // close may change errno, so the reason is saved first.
    const int code = errno;
    ::close(listing);
    return os_failure(code);
  }
  // Names are gathered before anything is removed, so the folder does not change through this
  // function while it is being read.
  std::vector<std::string> names;
  while (auto* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    if (matches(name) && !live.contains(name)) names.push_back(std::move(name));
  }
  ::closedir(d);
  // Ages are compared in whole seconds of modification time; a file exactly at the cutoff is
  // swept.
  const auto cutoff_secs = std::chrono::duration_cast<std::chrono::seconds>(cutoff.time_since_epoch()).count();
  for (const auto& name : names) {
    struct stat st {};
    // A file that has vanished or is not a regular one is passed over and does not fail the sweep.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtim.tv_sec > cutoff_secs) continue;
    (void)remove_if_same(dir, name, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
  }
  return {};
}

}  // namespace

VoiceFileRegistry::~VoiceFileRegistry() {
  // What this gateway saved and still owns goes with it.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  // Age plays no part here, but a file that was replaced under the same name still stays. No lock
  // is taken, as nobody else may be using an object that is being destroyed.
  for (const auto& e : entries) (void)remove_if_same(dir, e.path.filename().string(), e.device, e.inode);
  ::close(dir);
}

// Removes registered files past one hour, then unregistered leftovers, such as those of a process
// that ended without running the destructor, then those of the older layout. With now at 12:00 the
// cutoff is 11:00: a file from 10:59 goes, one from 11:01 stays. A failed sweep of the main folder
// ends the pass before the older one is tried.
Result<void> clean_voice_files(VoiceFileRegistry& registry, std::chrono::system_clock::time_point now) {
  const auto cutoff = now - std::chrono::hours(1);
  int dir = ::open(registry.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Saved at once, because the work under the lock may overwrite errno before it is reported.
  const int open_error = dir < 0 ? errno : 0;
  std::set<std::string> live;
  {
    std::lock_guard lock(registry.mutex);
    // Only the very file this gateway wrote goes, never one put in its place; one that
    // could not be removed stays tracked for the next pass. Registration order is kept.
    std::erase_if(registry.entries, [&](const VoiceFileEntry& e) {
      if (e.created > cutoff) return false;
      return dir < 0 || remove_if_same(dir, e.path.filename().string(), e.device, e.inode);
    });
    // Names still tracked are kept from the sweep, which goes by modification time and not by the
    // registry's created time. The lock ends with this block, so saving a file need not wait for
    // the folder scan.
    for (const auto& e : registry.entries) live.insert(e.path.filename().string());
  }
  if (dir < 0) {
    // A folder that does not exist holds nothing to clean and is no error.
    if (open_error != ENOENT) return os_failure(open_error);
  } else {
    auto swept = sweep_folder(dir, &is_current_voice_name, live, cutoff);
    ::close(dir);
    if (!swept) return swept;
  }
  // The older layout: a plain folder "tovan_voice", never one reached through a link.
  const fs::path legacy = registry.folder / "tovan_voice";
  int old = ::open(legacy.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Failure to open the older folder, for whatever reason, counts as nothing to sweep.
  if (old < 0) return {};
  // The set of live names is empty because save_voice_file puts its files directly in
  // registry.folder, not in this one.
  auto swept = sweep_folder(old, &is_legacy_voice_name, {}, cutoff);
  ::close(old);
  return swept;
}

// user_id holds the chat's id and not the sender's: send_message parses it back to know where to
// answer, and all members of a group chat share it. Without a sender, display_name is left as it
// was constructed.
IncomingMessage incoming_message(const TelegramMessage& message, std::string text) {
  IncomingMessage in;
  in.user.platform = "telegram";
  in.user.user_id = std::to_string(message.chat.id);
  if (message.from) {
    std::string name = message.from->first_name;
    if (message.from->last_name) name += " " + *message.from->last_name;
    in.user.display_name = std::move(name);
  }
  in.text = std::move(text);
  in.message_id = std::to_string(message.message_id);
  return in;
}

// Fails before any client is built unless bot_token is there as a string. The token is not tried
// against Telegram here; validate_config does that.
Result<std::shared_ptr<TelegramGateway>> TelegramGateway::create(const Json& platform_config) {
  if (!platform_config.is_object() || !platform_config.contains("bot_token") || !platform_config["bot_token"].is_string()) {
    return fail("missing bot_token in platform_config");
  }
  http::ClientOptions options;
  // Only connecting is limited here. The limit for a whole request is set on each one, since a
  // long poll and a send need different values.
  options.connect_timeout = std::chrono::seconds(10);
  auto client = http::HttpClient::create(std::move(options));
  if (!client) return fail(client.error());
  std::string api_base(kDefaultApiBase);
  // An unset or empty variable keeps the default. Trailing slashes are cut because api_url adds
  // its own: a base ending in "//" loses both.
  if (const char* base = std::getenv("TOVAN_TELEGRAM_API_BASE"); base != nullptr && *base != '\0') {
    api_base = base;
    while (!api_base.empty() && api_base.back() == '/') api_base.pop_back();
  }
  return std::make_shared<TelegramGateway>(platform_config["bot_token"].get<std::string>(), std::move(api_base),
                                           std::move(*client));
}

TelegramGateway::TelegramGateway(std::string bot_token, std::string api_base, http::HttpClientPtr client)
    : bot_token_(std::move(bot_token)),
      api_base_(std::move(api_base)),
      client_(std::move(client)),
      voice_files_(std::make_shared<VoiceFileRegistry>()) {
  // The error_code overload does not throw for a missing temporary folder; the fallback below is
  // used instead.
  std::error_code ec;
  voice_files_->folder = fs::temp_directory_path(ec);
  if (ec) voice_files_->folder = "/tmp";
}

std::string TelegramGateway::api_url(std::string_view method) const {
  return api_base_ + "/bot" + bot_token_ + "/" + std::string(method);
}

// Gives back the body unparsed, wrapped as a JSON string, so callers take it out with
// get<std::string>() and decode it themselves. An answer whose "ok" is false is not detected here.
// Without a timeout argument kSendTimeout applies.
async::Task<std::expected<Json, std::string>> TelegramGateway::call(std::string method, std::optional<Json> body,
                                                                    std::optional<std::chrono::milliseconds> timeout) {
  http::HttpRequest request;
  request.method = body ? "POST" : "GET";
  request.url = api_url(method);
  if (body) {
    request.headers.set("content-type", "application/json");
    request.body = body->dump();
  }
  request.timeout = timeout.value_or(std::chrono::milliseconds(kSendTimeout));
  auto response = co_await client_->send(std::move(request));
  if (!response) co_return std::unexpected(http_error(response.error()));
  // Caps the body at 64 MiB, which is 67108864 bytes.
  auto text = co_await http::read_all(*response, 64 * 1024 * 1024);
  if (!text) co_return std::unexpected(http_error(text.error()));
  co_return Json(std::move(*text));
}

// getMe needs nothing but the token, so an "ok" of false is reported as a bad token. A missing
// username only leaves out the log line.
async::Task<Result<void>> TelegramGateway::validate_config() {
  auto reply = co_await call("getMe", std::nullopt, std::nullopt);
  if (!reply) co_return fail(reply.error());
  auto envelope = read_envelope(reply->get<std::string>());
  if (!envelope) co_return fail(envelope.error());
  if (!envelope->ok) co_return fail("invalid Telegram bot token: " + envelope->description.value_or(""));
  if (envelope->result && envelope->result->is_object() && envelope->result->contains("username") &&
      (*envelope->result)["username"].is_string()) {
    log::info(kTelegramLogTarget, "Telegram bot verified", {{"bot", (*envelope->result)["username"].get<std::string>()}});
  }
  co_return Result<void>{};
}

// user_id must be a decimal chat id, as incoming_message writes it. A message that is not
// OutgoingText goes out as a typing signal.
async::Task<Result<void>> TelegramGateway::send_message(PlatformUser user, OutgoingMessage message) {
  auto chat_id = parse_chat_id(user.user_id);
  if (!chat_id) co_return fail("invalid chat_id: " + user.user_id);
  if (auto* text = std::get_if<OutgoingText>(&message)) co_return co_await send_text(*chat_id, std::move(text->body));
  co_return co_await send_typing(*chat_id);
}

// Chunks go out in order and the first failure ends the send, so earlier ones may already be
// delivered when an error comes back. Both loops share i: if chunk 0 of three is accepted as rich
// markdown and chunk 1 is rejected, the break leaves i at 1, and chunks 1 and 2 go out as plain
// text.
async::Task<Result<void>> TelegramGateway::send_text(std::int64_t chat_id, std::string text) {
  const auto chunks = split_message(text);
  std::size_t i = 0;
  for (; i < chunks.size(); ++i) {
    Json body{{"chat_id", chat_id}, {"rich_message", {{"markdown", chunks[i]}}}};
    auto reply = co_await call("sendRichMessage", std::move(body), std::nullopt);
    // A transport failure ends the whole send; only a readable refusal leads to the plain text
    // loop.
    if (!reply) co_return fail(reply.error());
    auto envelope = read_envelope(reply->get<std::string>());
    // An answer that cannot be read counts as delivered.
    if (!envelope || envelope->ok) continue;
    log::warn(kTelegramLogTarget, "Telegram rejected rich markdown, falling back to plain text",
              {{"error", envelope->description.value_or("unknown")}});
    break;
  }
  for (; i < chunks.size(); ++i) {
    Json body{{"chat_id", chat_id}, {"text", chunks[i]}};
    auto reply = co_await call("sendMessage", std::move(body), std::nullopt);
    if (!reply) co_return fail(reply.error());
    auto envelope = read_envelope(reply->get<std::string>());
    // Unlike in the loop above, an answer that cannot be read is a failure here.
    if (!envelope) co_return fail(envelope.error());
    if (!envelope->ok) co_return fail("Telegram sendMessage failed: " + envelope->description.value_or(""));
  }
  co_return Result<void>{};
}

async::Task<Result<void>> TelegramGateway::send_typing(std::int64_t chat_id) {
  Json body{{"chat_id", chat_id}, {"action", "typing"}};
  auto reply = co_await call("sendChatAction", std::move(body), std::nullopt);
  // Only a transport failure is reported; the content of the answer is not examined.
  if (!reply) co_return fail(reply.error());
  co_return Result<void>{};
}

async::Task<Result<UpdateBatch>> TelegramGateway::get_updates(std::optional<std::int64_t> offset) {
  Json body{{"timeout", kLongPollTimeoutSecs}, {"allowed_updates", Json::array({"message"})}};
  // Telegram takes an offset as confirming the updates below it and does not send those again, so
  // it must not run ahead of what has been received.
  if (offset) body["offset"] = *offset;
  // Telegram may hold the request open for kLongPollTimeoutSecs when nothing is waiting, so the
  // HTTP limit has to be longer, or quiet polls would end as errors.
  auto reply = co_await call("getUpdates", std::move(body), std::chrono::milliseconds(kPollHttpTimeout));
  if (!reply) co_return fail(reply.error());
  auto batch = decode_get_updates_reply(reply->get<std::string>());
  if (!batch) co_return fail(batch.error());
  co_return std::move(*batch);
}

// Takes two requests: getFile turns the id into a path, and a plain GET under "/file/bot" then
// fetches the bytes. Returns the contents in memory; saving them is left to the caller.
async::Task<Result<std::string>> TelegramGateway::download_voice_file(std::string file_id) {
  Json body{{"file_id", file_id}};
  auto reply = co_await call("getFile", std::move(body), std::nullopt);
  if (!reply) co_return fail(reply.error());
  auto envelope = read_envelope(reply->get<std::string>());
  if (!envelope) co_return fail(envelope.error());
  if (!envelope->result) co_return fail("Telegram getFile error: " + envelope->description.value_or(""));
  auto file = decode_telegram_file(*envelope->result);
  if (!file) co_return fail(file.error());
  if (!file->file_path) co_return fail("Telegram getFile returned no file_path");
  http::HttpRequest request;
  request.url = api_base_ + "/file/bot" + bot_token_ + "/" + *file->file_path;
  request.timeout = std::chrono::milliseconds(kSendTimeout);
  auto response = co_await client_->send(std::move(request));
  if (!response) co_return fail(http_error(response.error()));
  // Read whole, yet never more than a voice file may be.
  auto contents = co_await http::read_all(*response, static_cast<std::size_t>(kMaxVoiceFileSize));
  if (!contents) co_return fail(http_error(contents.error()));
  co_return std::move(*contents);
}

// Runs until the token is cancelled, which counts as success. A failed poll is logged and repeated
// after kPollRetryDelay with the same offset, so the updates it would have brought are asked for
// again.
async::Task<Result<void>> TelegramGateway::start(GatewayHandler handler, async::CancellationToken token) {
  log::info(kTelegramLogTarget, "Telegram gateway starting long-poll loop");
  auto executor = co_await boost::asio::this_coro::executor;
  async::spawn(executor, voice_cleanup_task(voice_files_, token), "telegram voice clean-up");
  std::optional<std::int64_t> offset;
  while (true) {
    // The outer layer is empty on cancellation; otherwise it holds the Result of the poll itself,
    // hence the two checks.
    auto polled = co_await async::until_cancelled(token, get_updates(offset));
    if (!polled) {
      log::info(kTelegramLogTarget, "Telegram gateway shutting down");
      co_return Result<void>{};
    }
    if (!*polled) {
      log::error(kTelegramLogTarget, "Telegram poll error", {{"error", polled->error().message()}});
      co_await async::sleep_for(kPollRetryDelay);
      continue;
    }
    UpdateBatch& batch = **polled;
    for (const auto& skipped : batch.skipped) {
      log::warn(kTelegramLogTarget, "skipping Telegram update that cannot be read", {{"error", skipped.error}});
    }
    // Moved on before the messages are handled, so one whose download or saving fails is not
    // fetched again. An empty batch has no next_offset and leaves the old one in place.
    if (batch.next_offset) offset = batch.next_offset;
    for (auto& update : batch.updates) {
      if (!update.message) continue;
      const TelegramMessage& message = *update.message;
      std::string text;
      // A voice note wins over an audio file, and either wins over text. The stated size may be
      // absent; the cap in download_voice_file then still applies.
      const std::optional<TelegramVoice>& voice = message.voice ? message.voice : message.audio;
      if (voice) {
        if (voice->file_size && *voice->file_size > kMaxVoiceFileSize) {
          log::warn(kTelegramLogTarget, "voice file exceeds size limit, skipping", {{"file_size", std::to_string(*voice->file_size)}});
          continue;
        }
        auto contents = co_await download_voice_file(voice->file_id);
        if (!contents) {
          log::error(kTelegramLogTarget, "failed to download voice file from Telegram", {{"error", contents.error().message()}});
          continue;
        }
        auto saved = save_voice_file(*voice_files_, *contents, voice->mime_type);
        if (!saved) {
          log::error(kTelegramLogTarget, "failed to save voice file", {{"error", saved.error().message()}});
          continue;
        }
        text = voice_message_prompt(voice->duration, saved->string(), voice->mime_type);
      } else if (message.text) {
        text = *message.text;
      } else {
        continue;
      }
      // Spawned and not awaited, so a slow handler does not hold up polling, and two messages may
      // finish in either order. incoming_message copies what it needs, because batch is gone by
      // the next turn of the loop.
      async::spawn(executor, handle_incoming_task(handler, incoming_message(message, std::move(text))),
                   "telegram message");
    }
  }
}

}  // namespace tovan::gateway
