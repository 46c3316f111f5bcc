/*
 * Turns each log event into one line of JSON and appends it to a file descriptor that the layer
 * owns. on_event has format_line build the complete text in memory, with span_json rendering each
 * admitted span, and then writes it out. No lock or buffer is shared between calls; concurrent
 * writers rely on append mode.
 */
#include "tovan/log/file_layer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "tovan/base/json.hpp"

namespace tovan::log {

namespace {


Json to_json(const Value& v) {
  return std::visit(
      [](const auto& x) -> Json {
        using T = std::decay_t<decltype(x)>;
        // Both callers leave out Empty values beforehand, so null does not reach the output from
        // here.
        if constexpr (std::is_same_v<T, Empty>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, Debug>) {
          return x.text;
        } else {
          return x;
        }
      },
      v);
}

Json span_json(const SpanRecord& span) {
  Json out = Json::object();
  span.visit_recorded([&](const std::string& name, const Value& value) { out[name] = to_json(value); });
  // Set after the fields, so a recorded field called "name" is replaced by the span's own name.
  out["name"] = span.name();
  return out;
}

}  // namespace

Result<std::shared_ptr<FileLayer>> FileLayer::open(const std::filesystem::path& path) {
  // The 0600 mode applies only when the file is created; an existing file keeps its permissions.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(
        Error::with_causes(fmt::format("Failed to open log file: {}", path.string()), {std::strerror(errno)}));
  }
  return std::make_shared<FileLayer>(fd);
}

FileLayer::~FileLayer() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::string FileLayer::format_line(const Event& event, const Scope& scope) {
  Json line = Json::object();
  line["timestamp"] = format_rfc3339(event.time, FractionDigits::micros, UtcOffset::z);
  line["level"] = level_name(event.level);
  Json fields = Json::object();
  fields["message"] = event.message;
  for (const auto& f : event.fields) {
    if (!std::holds_alternative<Empty>(f.value)) {
      // A field called "message" replaces the event's message, and of duplicate names the last one
      // wins.
      fields[std::string(f.name)] = to_json(f.value);
    }
  }
  line["fields"] = std::move(fields);
  line["target"] = event.target;
  const auto spans = scope.outermost_first();
  if (!spans.empty()) {
    Json list = Json::array();
    for (const SpanRecord* s : spans) {
      list.push_back(span_json(*s));
    }
    // Copies the innermost span, so it must come before the list is moved from.
    line["span"] = list.back();
    line["spans"] = std::move(list);
  }
  // Invalid UTF-8 in a value must not cost the line.
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  return text;
}

void FileLayer::on_event(const Event& event, const Scope& scope) {
  const std::string text = format_line(event, scope);
  // One write per line; a regular file opened with O_APPEND takes it whole.
  std::size_t done = 0;
  // After a short write, continues with the rest: if 200 of 300 bytes went out, the next call
  // sends the last 100.
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // nowhere to report a failed log write
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tovan::log
