#include <string>

#include "tovan/async/task.hpp"
#include "tovan/base/text.hpp"
#include "tovan/conversation/patterns.hpp"
#include "tovan/ollama/ollama_stream.hpp"

namespace tovan::ollama {
namespace {

using provider::ProviderError;
using provider::StreamItem;
using async::Task;
using Item = std::optional<std::expected<StreamItem, ProviderError>>;

constexpr std::string_view kMarker = "<function=";

bool all_text(const conversation::Message& m) {
  return std::all_of(m.content.begin(), m.content.end(),
                     [](const conversation::MessageContent& c) { return std::holds_alternative<conversation::TextContent>(c); });
}

class XmlToolCallStream final : public provider::MessageStream {
public:
  explicit XmlToolCallStream(provider::MessageStreamPtr inner) : inner_(std::move(inner)) {}

  Task<Item> next() override {
    while (inner_) {
      auto item = co_await inner_->next();
      if (!item) {
        inner_.reset();
        co_return closing();
      }
      if (!*item) {
        inner_.reset();
        done_ = true;
        co_return item;
      }
      StreamItem& pair = **item;
      if (pair.usage) last_usage_ = pair.usage;
      if (!pair.message) {
        if (pair.usage && !xml_mode_) co_return item;
        continue;
      }
      if (!all_text(*pair.message)) co_return item;
      const std::size_t before = text_.size();
      for (const auto& c : pair.message->content) text_ += std::get<conversation::TextContent>(c).text;
      if (!xml_mode_) {
        // The marker may straddle two pieces: look back far enough to catch it.
        const std::size_t from = before >= kMarker.size() ? before - kMarker.size() + 1 : 0;
        xml_mode_ = text_.find(kMarker, from) != std::string::npos;
      }
      if (!xml_mode_) {
        passed_ = text_.size();
        co_return item;
      }
    }
    co_return std::nullopt;
  }

private:
  // The one closing piece of an answer whose text named a function. The calls are read from
  // the whole text, but text the reader already has is not given a second time: the agent
  // joins the pieces of one answer, and would show and keep it twice.
  Item closing() {
    if (done_ || !xml_mode_ || text_.empty()) {
      done_ = true;
      return std::nullopt;
    }
    done_ = true;
    auto parsed = conversation::parse_text_tool_calls(text_);
    conversation::Message message = conversation::Message::assistant();
    if (parsed.requests.empty()) {
      message = std::move(message).with_text(text_.substr(passed_)).with_generated_id();
    } else {
      const std::size_t marker = text_.find(kMarker);
      if (parsed.leading_text && marker > passed_) {
        const auto held = base::trim_whitespace(std::string_view(text_).substr(passed_, marker - passed_));
        if (!held.empty()) message = std::move(message).with_text(std::string(held));
      }
      for (auto& r : parsed.requests) message = std::move(message).with_content(std::move(r));
    }
    return std::expected<StreamItem, ProviderError>(StreamItem{std::move(message), last_usage_});
  }

  provider::MessageStreamPtr inner_;
  std::string text_;
  std::size_t passed_ = 0;  // how much of the text went on before the marker was seen
  bool xml_mode_ = false;
  bool done_ = false;
  std::optional<provider::ProviderUsage> last_usage_;
};

}  // namespace

provider::MessageStreamPtr xml_tool_call_stream(provider::MessageStreamPtr inner) {
  return std::make_unique<XmlToolCallStream>(std::move(inner));
}

}  // namespace tovan::ollama
