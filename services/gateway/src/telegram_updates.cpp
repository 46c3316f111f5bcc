/*
 * Turns the JSON of a getUpdates reply, or of a getFile result, into typed records and returns
 * failures as text. The decoders nest: each record wraps its value in Fields and takes its members
 * out through required() and optional(). A member of the wrong type fails its whole update, but
 * decode_get_updates_reply sets that update aside and goes on with the rest. It also works out the
 * offset for the next poll.
 */
#include "tovan/gateway/telegram_updates.hpp"

#include <limits>

#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"
#include "tovan/json/node.hpp"

namespace tovan::gateway {

namespace {

using tovan::json::describe;
template <class T>
using Decoded = std::expected<T, std::string>;

std::unexpected<std::string> invalid_type(const Json& v, std::string_view expected) {
  return std::unexpected("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// Reads a whole number and checks that it fits Int: 2147483648 is refused for "i32". The unsigned
// case has to come first, because is_number_integer is also true for unsigned values, and a very
// large one would turn negative when read as int64. A number written as 5.0 is a float to the
// parser and so an invalid type here.
template <class Int>
Decoded<Int> integer(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return std::unexpected("invalid value: integer `" + v.dump() + "`, expected " + std::string(name));
    }
    return static_cast<Int>(u);
  }
  if (v.is_number_integer()) {
    const auto s = v.get<std::int64_t>();
    if (s < std::numeric_limits<Int>::min() || s > std::numeric_limits<Int>::max()) {
      return std::unexpected("invalid value: integer `" + v.dump() + "`, expected " + std::string(name));
    }
    return static_cast<Int>(s);
  }
  return invalid_type(v, name);
}

Decoded<std::string> text(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

// The members of a record by name, or by place when it comes as an array.
class Fields {
public:
  // An array must have exactly one item for each name, in the same order: with the names
  // "update_id" and "message", [7, null] is update 7 without a message. Object members outside
  // names are ignored. The result points into v, so v must outlive it.
  static Decoded<Fields> of(const Json& v, std::string_view record, std::vector<std::string_view> names) {
    if (v.is_object()) return Fields(&v, nullptr, std::move(names));
    if (v.is_array()) {
      if (v.size() < names.size()) {
        return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected " + std::string(record) +
                               " with " + std::to_string(names.size()) + " elements");
      }
      if (v.size() > names.size()) return std::unexpected(std::string("trailing characters"));
      return Fields(nullptr, &v, std::move(names));
    }
    return invalid_type(v, record);
  }
  // Null for an absent member.
  [[nodiscard]] const Json& get(std::string_view name) const {
    // Static, so that the reference returned for an absent member stays valid after the call.
    static const Json null_value;
    if (array_ != nullptr) {
      for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return (*array_)[i];
      }
      return null_value;
    }
    auto it = object_->find(std::string(name));
    return it == object_->end() ? null_value : *it;
  }
  [[nodiscard]] bool present(std::string_view name) const {
    // of() has checked the length, so each name has its place in the array, even if that place
    // holds null.
    if (array_ != nullptr) return true;
    return object_->contains(std::string(name));
  }

private:
  Fields(const Json* object, const Json* array, std::vector<std::string_view> names)
      : object_(object), array_(array), names_(std::move(names)) {}
  // Exactly one of object_ and array_ is set; get() and present() tell the form by array_.
  const Json* object_;
  const Json* array_;
  std::vector<std::string_view> names_;
};

std::unexpected<std::string> missing(std::string_view name) {
  return std::unexpected("missing field `" + std::string(name) + "`");
}

// Absent and null both leave an optional member unset.
template <class T, class F>
Decoded<std::optional<T>> optional(const Fields& f, std::string_view name, F&& decode) {
  const auto& v = f.get(name);
  if (v.is_null()) return std::optional<T>{};
  TOVAN_TRY(auto d, decode(v));
  return std::optional<T>(std::move(d));
}

// A member that is there but null is not missing: it goes to the decoder, and those used here
// report it as an invalid type.
template <class T, class F>
Decoded<T> required(const Fields& f, std::string_view name, F&& decode) {
  if (!f.present(name)) return missing(name);
  const auto& v = f.get(name);
  return decode(v);
}

Decoded<TelegramUser> user(const Json& v) {
  TOVAN_TRY(auto f, Fields::of(v, "struct TelegramUser", {"first_name", "last_name", "username"}));
  TOVAN_TRY(auto first, required<std::string>(f, "first_name", text));
  TOVAN_TRY(auto last, optional<std::string>(f, "last_name", text));
  TOVAN_TRY(auto name, optional<std::string>(f, "username", text));
  return TelegramUser{std::move(first), std::move(last), std::move(name)};
}

Decoded<TelegramChat> chat(const Json& v) {
  TOVAN_TRY(auto f, Fields::of(v, "struct TelegramChat", {"id", "type"}));
  TOVAN_TRY(auto id, required<std::int64_t>(f, "id", [](const Json& x) { return integer<std::int64_t>(x, "i64"); }));
  TOVAN_TRY(auto type, required<std::string>(f, "type", text));
  return TelegramChat{id, std::move(type)};
}

// Voice notes and audio files share these members; record only changes the name given in error
// messages.
Decoded<TelegramVoice> voice(const Json& v, std::string_view record) {
  TOVAN_TRY(auto f, Fields::of(v, record, {"file_id", "duration", "mime_type", "file_size"}));
  TOVAN_TRY(auto id, required<std::string>(f, "file_id", text));
  TOVAN_TRY(auto duration, optional<std::int32_t>(f, "duration", [](const Json& x) { return integer<std::int32_t>(x, "i32"); }));
  TOVAN_TRY(auto mime, optional<std::string>(f, "mime_type", text));
  TOVAN_TRY(auto size, optional<std::int64_t>(f, "file_size", [](const Json& x) { return integer<std::int64_t>(x, "i64"); }));
  return TelegramVoice{std::move(id), duration, std::move(mime), size};
}

// Only message_id and chat are required, so a message of another kind, such as a sticker, still
// decodes, and start() passes over it.
Decoded<TelegramMessage> message(const Json& v) {
  TOVAN_TRY(auto f, Fields::of(v, "struct TelegramMessage", {"message_id", "from", "chat", "text", "voice", "audio"}));
  TOVAN_TRY(auto id, required<std::int64_t>(f, "message_id", [](const Json& x) { return integer<std::int64_t>(x, "i64"); }));
  TOVAN_TRY(auto from, optional<TelegramUser>(f, "from", user));
  TOVAN_TRY(auto in_chat, required<TelegramChat>(f, "chat", chat));
  TOVAN_TRY(auto body, optional<std::string>(f, "text", text));
  TOVAN_TRY(auto note, optional<TelegramVoice>(f, "voice", [](const Json& x) { return voice(x, "struct TelegramVoice"); }));
  TOVAN_TRY(auto audio, optional<TelegramVoice>(f, "audio", [](const Json& x) { return voice(x, "struct TelegramAudio"); }));
  return TelegramMessage{id, std::move(from), std::move(in_chat), std::move(body), std::move(note), std::move(audio)};
}

}  // namespace

// An update without "message" is valid, so its id still counts towards the next offset.
Decoded<TelegramUpdate> decode_telegram_update(const Json& v) {
  TOVAN_TRY(auto f, Fields::of(v, "struct TelegramUpdate", {"update_id", "message"}));
  TOVAN_TRY(auto id, required<std::int64_t>(f, "update_id", [](const Json& x) { return integer<std::int64_t>(x, "i64"); }));
  TOVAN_TRY(auto msg, optional<TelegramMessage>(f, "message", message));
  return TelegramUpdate{id, std::move(msg)};
}

// file_path may be absent here; download_voice_file turns that into an error of its own.
Decoded<TelegramFile> decode_telegram_file(const Json& v) {
  TOVAN_TRY(auto f, Fields::of(v, "struct TelegramFile", {"file_id", "file_path"}));
  TOVAN_TRY(auto id, required<std::string>(f, "file_id", text));
  TOVAN_TRY(auto path, optional<std::string>(f, "file_path", text));
  return TelegramFile{std::move(id), std::move(path)};
}

// Fails as a whole only when the envelope cannot be used. An entry that cannot be decoded goes to
// skipped, and the good ones around it are kept in their order.
std::expected<UpdateBatch, std::string> decode_get_updates_reply(std::string_view body) {
  Json reply = Json::parse(body, nullptr, false);
  if (reply.is_discarded()) return std::unexpected(std::string("Telegram reply is not valid JSON"));
  if (!reply.is_object()) return invalid_type(reply, "struct TelegramResponse");
  auto ok = reply.find("ok");
  if (ok == reply.end()) return missing("ok");
  if (!ok->is_boolean()) return invalid_type(*ok, "a boolean");
  auto result = reply.find("result");
  // The presence of "result" decides here, not the value of "ok"; "description" then gives the
  // reason if it is a string.
  if (result == reply.end() || result->is_null()) {
    std::string description;
    if (auto d = reply.find("description"); d != reply.end() && d->is_string()) description = d->get<std::string>();
    return std::unexpected("Telegram API error: " + description);
  }
  if (!result->is_array()) return invalid_type(*result, "a sequence");
  UpdateBatch batch;
  auto advance = [&](std::int64_t id) {
    // id + 1 would overflow for the largest id, so that one leaves the offset alone.
    if (id == std::numeric_limits<std::int64_t>::max()) return;
    // The highest id wins whatever the order: 10, 12 and 11 give 13.
    if (!batch.next_offset || id + 1 > *batch.next_offset) batch.next_offset = id + 1;
  };
  for (std::size_t i = 0; i < result->size(); ++i) {
    const auto& item = (*result)[i];
    auto update = decode_telegram_update(item);
    if (update) {
      advance(update->update_id);
      batch.updates.push_back(std::move(*update));
      continue;
    }
    SkippedUpdate skipped{i, std::nullopt, update.error()};
    // The id is read again on its own, since the update may have failed over some other member. If
    // it cannot be read either, the entry is still recorded by its index but cannot move the
    // offset.
    if (item.is_object()) {
      if (auto id = item.find("update_id"); id != item.end()) {
        if (auto n = integer<std::int64_t>(*id, "i64")) skipped.update_id = *n;
      }
    }
    // Without this, a bad update at the end of the batch would stay unconfirmed and come back with
    // the next poll.
    if (skipped.update_id) advance(*skipped.update_id);
    batch.skipped.push_back(std::move(skipped));
  }
  return batch;
}

}  // namespace tovan::gateway
