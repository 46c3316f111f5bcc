/*
 * Turns the per-file records into a graph of callers and callees, then lists the call paths
 * through it. Building runs in a fixed order: all definitions of all files are registered first,
 * then indexed by name, and only then are calls resolved, so a call can reach a definition in a
 * later file. Incoming and outgoing queries share one search and differ only in the index they
 * follow.
 */
#include "tovan/code_analysis/call_graph.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <string_view>

namespace tovan::code_analysis {
namespace {

struct FileName {
  std::filesystem::path file;
  std::string name;
  bool operator==(const FileName&) const = default;
};
struct FileNameHash {
  std::size_t operator()(const FileName& k) const {
    return std::filesystem::hash_value(k.file) ^ (std::hash<std::string>{}(k.name) * 31);
  }
};
struct PathHash {
  std::size_t operator()(const std::filesystem::path& p) const { return std::filesystem::hash_value(p); }
};

// Keeps what follows the last "::", so "HashMap::new" is looked up as "new"; a name without "::"
// is used whole.
std::string callee_name(const std::string& callee) {
  const auto at = callee.rfind("::");
  return at == std::string::npos ? callee : callee.substr(at + 2);
}

// The smaller line is taken from the larger because an unsigned difference would otherwise wrap
// around to a huge distance.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// Both indexes are written together so that they stay mirror images; the sets absorb repeated
// calls between the same pair.
void add_edge(CallGraph& g, const SymbolNode& caller, const SymbolNode& target) {
  g.callers[target].insert(caller);
  g.callees[caller].insert(target);
}

}  // namespace

bool NodeSet::insert(const SymbolNode& node) {
  if (!seen_.insert(node).second) return false;
  items_.push_back(node);
  return true;
}

CallGraph CallGraph::build(const std::vector<FileAnalysis>& files) {
  CallGraph g;
  for (const auto& f : files) {
    for (const auto& fn : f.functions) g.definitions.insert({f.path, fn.name, fn.line});
    for (const auto& c : f.classes) g.definitions.insert({f.path, c.name, c.line});
    g.definitions.insert({f.path, "<module>", 0});
  }
  std::unordered_map<std::string, std::vector<SymbolNode>> by_name;
  std::unordered_map<FileName, std::vector<std::uint64_t>, FileNameHash> lines;
  for (const auto& d : g.definitions.items()) {
    by_name[d.name].push_back(d);
    lines[FileName{d.file, d.name}].push_back(d.line);
  }
  // The binary search for the caller below needs ascending lines.
  for (auto& [key, list] : lines) std::sort(list.begin(), list.end());
  std::unordered_map<std::filesystem::path, std::string_view, PathHash> language;
  for (const auto& f : files) language[f.path] = f.language;

  for (const auto& f : files) {
    for (const auto& call : f.calls) {
      SymbolNode caller{f.path, "<module>", 0};
      if (auto it = lines.find(FileName{f.path, call.caller}); it != lines.end()) {
        auto after = std::upper_bound(it->second.begin(), it->second.end(), call.line);
        if (after != it->second.begin()) caller = SymbolNode{f.path, call.caller, *std::prev(after)};
      }
      auto candidates = by_name.find(callee_name(call.callee));
      if (candidates == by_name.end()) continue;
      const SymbolNode* nearest = nullptr;
      for (const auto& c : candidates->second) {
        if (c.file != f.path) continue;
        if (!nearest || distance(c.line, call.line) < distance(nearest->line, call.line)) nearest = &c;
      }
      if (nearest) {
        add_edge(g, caller, *nearest);
        continue;
      }
      // With no definition in the calling file the target is ambiguous, so every candidate in a
      // file of the same language gets an edge.
      for (const auto& c : candidates->second) {
        auto lang = language.find(c.file);
        if (lang != language.end() && lang->second == f.language) add_edge(g, caller, c);
      }
    }
  }
  return g;
}

std::vector<CallChain> CallGraph::find_chains(const std::vector<SymbolNode>& starts, std::uint32_t depth,
                                              const CallIndex& index) const {
  std::vector<CallChain> chains;
  if (depth == 0) return chains;
  const std::uint32_t limit = std::min(depth, kMaxChainDepth);
  struct Queued {
    CallChain path;
    std::uint32_t level;
  };
  std::deque<Queued> queue;
  bool full = false;
  for (const auto& start : starts) {
    auto it = index.find(start);
    if (it == index.end()) continue;
    for (const auto& next : it->second.items()) {
      if (queue.size() > kMaxChains - 1) {
        full = true;
        break;
      }
      queue.push_back({{start, next}, 1});
    }
    if (full) break;
  }
  while (!queue.empty()) {
    Queued item = std::move(queue.front());
    queue.pop_front();
    bool extended = false;
    if (item.level < limit) {
      if (auto it = index.find(item.path.back()); it != index.end()) {
        std::unordered_set<SymbolNode, SymbolNodeHash> on_path(item.path.begin(), item.path.end());
        for (const auto& next : it->second.items()) {
          // Skipping nodes already on the path ends recursion: a calling b calling a stops at a,
          // b. The seeding loop has no such test, so a function calling itself directly still
          // yields a, a.
          if (on_path.contains(next)) continue;
          // Waiting and finished paths count together, which holds the total to kMaxChains. A path
          // that cannot grow because of this is kept as it stands.
          if (queue.size() + chains.size() > kMaxChains - 1) break;
          CallChain longer = item.path;
          longer.push_back(next);
          queue.push_back({std::move(longer), item.level + 1});
          extended = true;
        }
      }
    }
    // Only paths that could not be extended are reported, so a prefix of a longer chain is not
    // listed separately.
    if (!extended) chains.push_back(std::move(item.path));
  }
  return chains;
}

namespace {
std::vector<SymbolNode> starts_named(const NodeSet& definitions, const std::string& symbol) {
  std::vector<SymbolNode> out;
  for (const auto& d : definitions.items()) {
    if (d.name == symbol) out.push_back(d);
  }
  return out;
}
}  // namespace

std::vector<CallChain> CallGraph::incoming_chains(const std::string& symbol, std::uint32_t depth) const {
  return find_chains(starts_named(definitions, symbol), depth, callers);
}

std::vector<CallChain> CallGraph::outgoing_chains(const std::string& symbol, std::uint32_t depth) const {
  return find_chains(starts_named(definitions, symbol), depth, callees);
}

}  // namespace tovan::code_analysis
