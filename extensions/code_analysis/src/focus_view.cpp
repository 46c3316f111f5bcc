/*
 * Renders the view around one symbol: its definitions, then the call chains leading in and out,
 * with chains through tests in sections of their own. render_focus asks the graph twice, at depth
 * 1 to count direct references and at the requested depth for the chains it prints. Those chains
 * are partitioned into production and test, turned into text, sorted, and merged where they differ
 * in the last node alone.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "tovan/code_analysis/views.hpp"

namespace tovan::code_analysis {
namespace {

namespace fs = std::filesystem;
using sv = std::string_view;

constexpr std::array<sv, 14> kTestSuffixes{"_test.rs",  "_test.py",  ".test.ts",   ".test.js",    ".test.tsx",
                                           ".test.jsx", "_test.go",  "Test.java",  "Tests.java",  "Test.kt",
                                           "_spec.rb",  "_test.rb",  "Test.swift", "Tests.swift"};
constexpr std::array<sv, 5> kTestFolders{"/tests/", "/test/", "/src/test/", "/spec/", "/Tests/"};

// A name or a path is enough by itself. `_test` may stand anywhere in the name, so `run_tests`
// counts as a test too.
bool is_test_node(const SymbolNode& node) {
  if (node.name.starts_with("test_") || node.name.find("_test") != std::string::npos) return true;
  const std::string file = node.file.string();
  for (sv s : kTestSuffixes) {
    if (file.ends_with(s)) return true;
  }
  for (sv s : kTestFolders) {
    if (file.find(s) != std::string::npos) return true;
  }
  return false;
}

std::string node_text(const SymbolNode& node, const fs::path& root) {
  return fmt::format("{}:{}:{}", display_path(node.file, root).string(), node.name, node.line);
}

// The count must not exceed the number of texts; passing one less than the size leaves out the
// last node.
std::string joined(const std::vector<std::string>& texts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += " \u2192 ";
    out += texts[i];
  }
  return out;
}

// Sorting the text lists brings chains with a common beginning together. Neighbours of equal
// length that differ only at the end are printed as one group: a, b, c and a, b, d give the line
// `a → b` followed by the branches `→ c` and `→ d`.
void render_chain_section(std::string& out, sv label, const std::vector<CallChain>& chains, const fs::path& root) {
  if (chains.empty()) return;
  std::vector<std::vector<std::string>> lists;
  for (const auto& chain : chains) {
    std::vector<std::string> texts;
    for (const auto& node : chain) texts.push_back(node_text(node, root));
    lists.push_back(std::move(texts));
  }
  std::stable_sort(lists.begin(), lists.end());
  out += fmt::format("{}:\n", label);
  std::size_t i = 0;
  while (i < lists.size()) {
    const auto& first = lists[i];
    std::size_t end = i + 1;
    // Chains of one node have an empty common part and would all fall into one group under a blank
    // heading, so they are printed singly.
    if (first.size() >= 2) {
      while (end < lists.size() && lists[end].size() == first.size() &&
             std::equal(first.begin(), first.end() - 1, lists[end].begin())) {
        ++end;
      }
    }
    if (end - i == 1) {
      out += "  " + joined(first, first.size()) + "\n";
    } else {
      out += "  " + joined(first, first.size() - 1) + "\n";
      for (std::size_t j = i; j < end; ++j) out += "    \u2192 " + lists[j].back() + "\n";
    }
    i = end;
  }
  out += "\n";
}

// Counts distinct nodes at position 1, however many chains pass through them; a chain of one node
// adds nothing.
std::size_t distinct_second_nodes(const std::vector<CallChain>& chains) {
  NodeSet seen;
  for (const auto& chain : chains) {
    if (chain.size() >= 2) seen.insert(chain[1]);
  }
  return seen.size();
}

}  // namespace

// One test node anywhere in a chain sends the whole chain to the second list. Both lists keep the
// input order.
std::pair<std::vector<CallChain>, std::vector<CallChain>> partition_test_chains(std::vector<CallChain> chains) {
  std::pair<std::vector<CallChain>, std::vector<CallChain>> out;
  for (auto& chain : chains) {
    const bool test = std::any_of(chain.begin(), chain.end(), is_test_node);
    (test ? out.second : out.first).push_back(std::move(chain));
  }
  return out;
}

std::string render_focus(const std::string& symbol, const CallGraph& graph, std::uint32_t follow_depth,
                         std::size_t files_analyzed, const fs::path& root) {
  std::vector<SymbolNode> defs;
  for (const auto& d : graph.definitions.items()) {
    if (d.name == symbol) defs.push_back(d);
  }
  // Depth 1 keeps the reference count independent of follow_depth. These chains also let a symbol
  // that is called but not defined in the analysed files get a view.
  const auto in1 = graph.incoming_chains(symbol, 1);
  const auto out1 = graph.outgoing_chains(symbol, 1);
  if (defs.empty() && in1.empty() && out1.empty()) {
    return fmt::format("Symbol '{}' not found in {} analyzed files.\n", symbol, files_analyzed);
  }
  // A node found in both directions counts twice, once for each.
  const std::size_t refs = distinct_second_nodes(in1) + distinct_second_nodes(out1);
  std::string out = fmt::format("FOCUS: {} ({} defs, {} refs)\n\n", symbol, defs.size(), refs);
  for (const auto& d : defs) out += fmt::format("DEF {}\n", node_text(d, root));
  if (!defs.empty()) out += "\n";
  auto [in_prod, in_test] = partition_test_chains(graph.incoming_chains(symbol, follow_depth));
  auto [out_prod, out_test] = partition_test_chains(graph.outgoing_chains(symbol, follow_depth));
  render_chain_section(out, "IN", in_prod, root);
  render_chain_section(out, "IN (tests)", in_test, root);
  render_chain_section(out, "OUT", out_prod, root);
  render_chain_section(out, "OUT (tests)", out_test, root);
  out += fmt::format("{} files analyzed\n", files_analyzed);
  return out;
}

}  // namespace tovan::code_analysis
