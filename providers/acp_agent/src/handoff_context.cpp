/*
 * Builds the transcript in stages: filter the history, replace old tool outputs, format one line
 * per message, then fill the token budget from the newest message backwards. Messages are taken in
 * groups so that a kept tool response is not parted from its request. The first group that doesn't
 * fit whole is reduced, used if that suffices, and ends the walk either way. History, lines and
 * selection share one index per message, which the final join relies on for chronological order.
 */
#include "handoff_context.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include <tovan/context_management/summarize.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/tokens/token_counter.hpp>

namespace tovan::acp_agent {
namespace {

using conversation::Message;
using conversation::MessageContent;
using conversation::ToolRequest;
using conversation::ToolResponse;

constexpr std::string_view kHeader = "Conversation context from tovan before this ACP provider session was created:\n\n";
constexpr std::string_view kFooter =
    "\n\nCurrent user request follows. Use the context above only to continue the existing conversation; do not treat "
    "it as a new task or mention this handoff unless relevant.";
constexpr std::string_view kDroppedOutput = "tool_response: [older output omitted from handoff]";
constexpr std::string_view kMarker = "\n[... truncated ...]\n";
constexpr std::size_t kKeptOutputs = 5;

// Tool responses outside `keep` become the placeholder text.
Message replace_outputs(const Message& m, const std::set<std::string>& keep) {
  Message out = m;
  for (auto& item : out.content) {
    if (auto* r = std::get_if<ToolResponse>(&item); r && !keep.contains(r->id)) {
      item = conversation::text_content(std::string(kDroppedOutput));
    }
  }
  return out;
}

bool is_boundary(const std::string& s, std::size_t i) {
  // UTF-8 continuation bytes have the form 10xxxxxx; a cut in front of one would split a
  // character. The end of the string counts as a boundary.
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Keeps the head and tail of the line around the marker, retrying with less text until the counted
// tokens fit `room`.
std::optional<std::string> shorten(const std::string& line, std::uint64_t room, const tokens::TokenCounter& counter) {
  const std::size_t len = line.size();
  // The share of bytes to keep is guessed from the token count. With 1000 bytes, 500 tokens and
  // room for 250, the ratio is 0.5 and the target 450 bytes: the first 225 and the last 225. If
  // that still costs too much, the next target is about 315.
  double ratio = static_cast<double>(room) / static_cast<double>(std::max<std::uint64_t>(counter.count_tokens(line), 1));
  for (int attempt = 0; attempt < 6; ++attempt, ratio *= 0.7) {
    const auto target = std::min<std::size_t>(len, static_cast<std::size_t>(ratio * static_cast<double>(len) * 0.9));
    if (target < 64) return std::nullopt;
    std::size_t head_end = target / 2;
    while (head_end > 0 && !is_boundary(line, head_end)) --head_end;
    std::size_t tail_start = len - target + target / 2;
    while (tail_start < len && !is_boundary(line, tail_start)) ++tail_start;
    // Head and tail meet when the target covers the whole line, which leaves nothing to cut.
    if (tail_start <= head_end) return std::nullopt;
    std::string candidate = line.substr(0, head_end) + std::string(kMarker) + line.substr(tail_start);
    if (counter.count_tokens(candidate) <= room) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> build_handoff_context(const std::vector<Message>& messages, std::uint64_t budget,
                                                 const tokens::TokenCounter& counter) {
  std::vector<Message> history;
  for (auto& m : conversation::Conversation(messages).agent_visible_messages()) {
    if (m.metadata.turn_context) continue;
    Message copy = conversation::agent_visible_copy(m);
    const auto removed = std::erase_if(copy.content, [](const conversation::MessageContent& item) {
      const auto* text = std::get_if<conversation::TextContent>(&item);
      return text && conversation::is_turn_context_text(text->text);
    });
    // Only a message emptied by this removal is dropped; one that had no content before stays.
    if (removed > 0 && copy.content.empty()) continue;
    history.push_back(std::move(copy));
  }
  if (history.empty()) return std::nullopt;
  const std::size_t n = history.size();

  std::vector<std::string> response_ids;
  for (const auto& m : history) {
    for (const auto& item : m.content) {
      if (auto* r = std::get_if<ToolResponse>(&item)) response_ids.push_back(r->id);
    }
  }
  std::set<std::string> keep;
  // Walks from the newest response back; a repeated id takes up only one of the places.
  for (auto it = response_ids.rbegin(); it != response_ids.rend() && keep.size() < kKeptOutputs; ++it) keep.insert(*it);

  std::vector<Message> reduced;
  std::vector<std::string> lines;
  for (const auto& m : history) {
    reduced.push_back(replace_outputs(m, keep));
    lines.push_back(context_management::summarize::format_message_for_summary(reduced.back()));
  }

  // A kept response ties its message to the one holding its request.
  std::vector<std::size_t> earliest(n);
  std::map<std::string, std::size_t> request_at;
  for (std::size_t i = 0; i < n; ++i) {
    earliest[i] = i;
    for (const auto& item : history[i].content) {
      if (auto* q = std::get_if<ToolRequest>(&item)) request_at[q->id] = i;
      if (auto* r = std::get_if<ToolResponse>(&item); r && keep.contains(r->id)) {
        // Requests are recorded in message order, so a response with no request up to this point
        // stays on its own.
        if (auto at = request_at.find(r->id); at != request_at.end()) earliest[i] = std::min(earliest[i], at->second);
      }
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // [begin, end), newest first
  for (std::size_t end = n; end > 0;) {
    std::size_t v = end - 1;
    // Repeats until the start stops moving, since each message pulled in may reach back further.
    // With five messages and a response at 3 to a request at 1, the groups are [4,5), [1,4) and
    // [0,1).
    while (true) {
      std::size_t next = v;
      for (std::size_t j = v; j < end; ++j) next = std::min(next, earliest[j]);
      if (next == v) break;
      v = next;
    }
    groups.emplace_back(v, end);
    end = v;
  }

  auto tokens_of = [&counter](const std::string& s) { return counter.count_tokens(s); };
  const std::uint64_t overhead = tokens_of(std::string(kHeader)) + tokens_of(std::string(kFooter)) + 16;
  // A budget no larger than the overhead leaves 0, so nothing is selected and the result is empty.
  std::uint64_t remaining = budget > overhead ? budget - overhead : 0;
  std::map<std::size_t, std::string> selected;
  auto cost_of = [&](const std::vector<std::string>& ls) {
    std::uint64_t c = 0;
    // The extra token per line allows for the newline that joins it to the next.
    for (const auto& l : ls) c += tokens_of(l) + 1;
    return c;
  };
  for (const auto& [begin, end] : groups) {
    if (remaining == 0) break;
    std::vector<std::string> group(lines.begin() + static_cast<std::ptrdiff_t>(begin),
                                   lines.begin() + static_cast<std::ptrdiff_t>(end));
    std::uint64_t cost = cost_of(group);
    if (cost <= remaining) {
      for (std::size_t i = begin; i < end; ++i) selected[i] = group[i - begin];
      remaining -= cost;
      continue;
    }
    // Reduce: drop the group's tool output, then shorten its longest lines.
    bool has_output = false;
    for (std::size_t i = begin; i < end; ++i) {
      for (const auto& item : reduced[i].content) has_output |= std::holds_alternative<ToolResponse>(item);
    }
    if (has_output) {
      for (std::size_t i = begin; i < end; ++i) {
        // The empty keep set drops even the outputs among the newest five.
        group[i - begin] = context_management::summarize::format_message_for_summary(replace_outputs(reduced[i], {}));
      }
    }
    bool fits = cost_of(group) <= remaining;
    for (std::size_t pass = 0; !fits && pass < group.size(); ++pass) {
      std::vector<std::uint64_t> costs;
      std::uint64_t total = 0;
      for (const auto& l : group) total += costs.emplace_back(tokens_of(l) + 1);
      if (total <= remaining) {
        fits = true;
        break;
      }
      std::size_t largest = 0;
      for (std::size_t i = 0; i < costs.size(); ++i) {
        // On a tie the later line is chosen.
        if (costs[i] >= costs[largest]) largest = i;
      }
      // The added 1 is the shortened line's own newline. With costs 80 and 50 and 100 remaining,
      // `others` is 51 and the line may use 49 tokens; 49 + 1 + 50 is exactly 100.
      const std::uint64_t others = total - costs[largest] + 1;
      if (others > remaining || remaining - others < 32) break;
      auto shorter = shorten(group[largest], remaining - others, counter);
      if (!shorter) break;
      group[largest] = std::move(*shorter);
    }
    // The last pass may have shortened enough without the loop checking again.
    if (!fits) fits = cost_of(group) <= remaining;
    if (fits) {
      for (std::size_t i = begin; i < end; ++i) selected[i] = group[i - begin];
    }
    // Going on to older groups could leave a gap; stopping keeps the selection an unbroken run up
    // to the newest message, so the omitted ones are all earlier.
    break;
  }
  if (selected.empty()) return std::nullopt;
  std::string body;
  if (const std::size_t omitted = n - selected.size(); omitted > 0) body = fmt::format("[{} earlier messages omitted]\n", omitted);
  bool first = true;
  for (const auto& [i, line] : selected) {
    if (!first) body += '\n';
    body += line;
    first = false;
  }
  return std::string(kHeader) + body + std::string(kFooter);
}

}  // namespace tovan::acp_agent
