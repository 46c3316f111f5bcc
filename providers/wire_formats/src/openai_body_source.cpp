#include "tovan/wire_formats/openai_body_source.hpp"

#include <atomic>
#include <optional>
#include <string>

#include "tovan/provider/compact_taken.hpp"
#include "tovan/wire_formats/openai_body_text.hpp"

namespace tovan::wire_formats::openai {

namespace {

class MessagesBody final : public provider::BodySource {
public:
  MessagesBody(Json&& head, const std::vector<conversation::Message>& messages, const FormatOptions& options,
               bool join_runs, std::size_t stretch)
      : text_(messages, options, join_runs), stretch_(stretch) {
    split_head(std::move(head));
  }

  // Learnt from the first read to the end (a request log reads the body before it is
  // sent), else counted when first asked for.
  [[nodiscard]] std::size_t size() const override {
    std::size_t size = size_.load(std::memory_order_acquire);
    if (size == kUnknown) {
      size = counted();
      size_.store(size, std::memory_order_release);
    }
    return size;
  }
  [[nodiscard]] std::unique_ptr<provider::BodyCursor> open() const override;

private:
  friend class MessagesCursor;

  // The head's text around the place of the messages, at the end of its "messages" list.
  void split_head(Json&& head) {
    std::size_t at = std::string::npos;
    const provider::ArrayTail mark{"messages", 1, [&at](std::string& out) {
                                     at = out.size();
                                     out.push_back(']');
                                   }};
    std::string whole = provider::compact_taken(std::move(head), mark);
    if (at == std::string::npos) {
      before_ = std::move(whole);
      return;
    }
    items_ = text_.item_count();
    after_ = whole.substr(at + 1);
    whole.resize(at);
    // A list that had items took a comma for the messages; with none there is none.
    if (items_ == 0 && whole.ends_with(',')) whole.pop_back();
    before_ = std::move(whole);
  }

  // The length, counted by the code that writes each part, without writing it.
  [[nodiscard]] std::size_t counted() const;
  void read_whole(std::size_t size) const { size_.store(size, std::memory_order_release); }

  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

  MessagesText text_;
  std::size_t stretch_;
  std::string before_;
  std::string after_;
  std::size_t items_ = 0;  // messages written into the list (none without one)
  mutable std::atomic<std::size_t> size_{kUnknown};
};

class MessagesCursor final : public provider::BodyCursor {
public:
  explicit MessagesCursor(const MessagesBody& body) : body_(&body) {}

  std::size_t read(char* out, std::size_t room) override {
    std::size_t given = 0;
    while (given < room) {
      if (reader_) {
        given += reader_->read(out + given, room - given);
        if (given == room) break;
        reader_.reset();
      }
      if (!next_part()) {
        if (!ended_) body_->read_whole(read_ + given);
        ended_ = true;
        break;
      }
    }
    read_ += given;
    return given;
  }

private:
  // The next part of the body: the head before the messages, one message (after a comma
  // from the second on), the head after them.
  bool next_part() {
    const std::size_t items = body_->items_;
    if (part_ > items + 1) return false;
    part_json_.clear();
    if (part_ == 0) {
      part_json_ += body_->before_;
    } else if (part_ <= items) {
      if (part_ > 1) part_json_.push_back(',');
      body_->text_.append_item(part_json_, part_ - 1);
    } else {
      part_json_ += body_->after_;
    }
    ++part_;
    reader_.emplace(part_json_, body_->stretch_);
    return true;
  }

  const MessagesBody* body_;
  std::size_t part_ = 0;
  std::size_t read_ = 0;
  bool ended_ = false;
  provider::PiecedJson part_json_;
  std::optional<provider::PiecedJsonReader> reader_;
};

std::unique_ptr<provider::BodyCursor> MessagesBody::open() const { return std::make_unique<MessagesCursor>(*this); }

// The parts as a cursor gives them: the head before the messages, each message (after a
// comma from the second on), the head after them.
std::size_t MessagesBody::counted() const {
  provider::PiecedJsonCount count(stretch_);
  count += before_;
  for (std::size_t k = 0; k < items_; ++k) {
    if (k > 0) count.push_back(',');
    text_.append_item(count, k);
  }
  count += after_;
  return count.size();
}

}  // namespace

std::shared_ptr<const provider::BodySource> body_source(Json&& head, const std::vector<conversation::Message>& messages,
                                                        const FormatOptions& options, bool join_runs,
                                                        std::size_t stretch) {
  return std::make_shared<const MessagesBody>(std::move(head), messages, options, join_runs, stretch);
}

}  // namespace tovan::wire_formats::openai
