#pragma once
// The call graph around a focus symbol: every function and type of the analysed files as
// a node, plus one "<module>" node per file for code outside every definition, with the
// edges the files' calls resolve to. Sets keep the order their members arrived in.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tovan/code_analysis/file_analysis.hpp>

namespace tovan::code_analysis {

struct SymbolNode {
  std::filesystem::path file;
  std::string name;
  std::uint64_t line = 0;  // 0 for "<module>"
  bool operator==(const SymbolNode&) const = default;
};

struct SymbolNodeHash {
  std::size_t operator()(const SymbolNode& n) const {
    std::size_t h = std::filesystem::hash_value(n.file);
    h ^= std::hash<std::string>{}(n.name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::uint64_t>{}(n.line) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

class NodeSet {
public:
  bool insert(const SymbolNode& node);
  [[nodiscard]] bool contains(const SymbolNode& node) const { return seen_.contains(node); }
  [[nodiscard]] const std::vector<SymbolNode>& items() const { return items_; }
  [[nodiscard]] std::size_t size() const { return items_.size(); }
  [[nodiscard]] bool empty() const { return items_.empty(); }

private:
  std::vector<SymbolNode> items_;
  std::unordered_set<SymbolNode, SymbolNodeHash> seen_;
};

using CallIndex = std::unordered_map<SymbolNode, NodeSet, SymbolNodeHash>;
using CallChain = std::vector<SymbolNode>;

inline constexpr std::uint32_t kMaxChainDepth = 32;
inline constexpr std::size_t kMaxChains = 2000;

struct CallGraph {
  NodeSet definitions;
  CallIndex callers;  // node -> the nodes that call it
  CallIndex callees;  // node -> the definitions it calls

  [[nodiscard]] static CallGraph build(const std::vector<FileAnalysis>& files);

  [[nodiscard]] std::vector<CallChain> incoming_chains(const std::string& symbol, std::uint32_t depth) const;
  [[nodiscard]] std::vector<CallChain> outgoing_chains(const std::string& symbol, std::uint32_t depth) const;
  // Breadth first from the starts over one index, bounded by kMaxChainDepth and kMaxChains.
  [[nodiscard]] std::vector<CallChain> find_chains(const std::vector<SymbolNode>& starts, std::uint32_t depth,
                                                   const CallIndex& index) const;
};

}  // namespace tovan::code_analysis
