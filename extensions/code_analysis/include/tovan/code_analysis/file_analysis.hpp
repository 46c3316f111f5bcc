#pragma once
// The analysis record of one source file: its language, size in lines, the functions and
// types it defines, the modules it imports and the names it calls from where.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::code_analysis {

struct FunctionInfo {
  std::string name;
  std::optional<std::string> parent;     // the enclosing type's name
  std::optional<std::string> signature;  // short parameters and return type
  std::uint64_t line = 0;                // 1-based
  bool operator==(const FunctionInfo&) const = default;
};

struct ClassInfo {
  std::string name;
  std::optional<std::string> detail;  // "(bases)", "{fields}" or both
  std::uint64_t line = 0;
  bool operator==(const ClassInfo&) const = default;
};

struct ImportInfo {
  std::string module;
  std::uint64_t count = 1;
  bool operator==(const ImportInfo&) const = default;
};

struct CallInfo {
  std::string caller;  // enclosing function, "init"/"deinit" in Swift, "<module>" at top level
  std::string callee;  // as written, e.g. "HashMap::new"
  std::uint64_t line = 0;
  bool operator==(const CallInfo&) const = default;
};

struct FileAnalysis {
  std::filesystem::path path;
  std::string_view language;  // a language-table name: "rust", "tsx", ...
  std::uint64_t line_count = 0;
  std::vector<FunctionInfo> functions;
  std::vector<ClassInfo> classes;
  std::vector<ImportInfo> imports;
  std::vector<CallInfo> calls;
};

}  // namespace tovan::code_analysis
