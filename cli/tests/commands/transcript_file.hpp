#pragma once
// A program test written down as a transcript: the settings, files and model script of a
// headless run against the loopback model, the command line, and what the run must show.
// The reading is strict: a key it does not know, a key out of place or a malformed value
// is an error naming the file and line. build-and-test.md describes the format.

#include <charconv>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovan::cli::testing {

// One scripted answer of the model: a text, or a call of one tool.
struct ModelTurn {
  enum class Kind { Text, ToolCall } kind = Kind::Text;
  std::string text;  // the text, or the tool's name
  nlohmann::json arguments;
};

// One expectation on a run, kept with the line it came from.
struct TranscriptCheck {
  int line = 0;
  std::string key;     // "stdout has", "request 2 has", ...
  std::string stream;  // "stdout" or "stderr" for the output checks
  int request = 0;     // the 1-based request of the request checks
  int result = 0;      // the 1-based tool result of "tool result M has"
  std::string pointer;
  std::string text;
  std::vector<std::string> block;
};

struct TranscriptFile {
  std::string path;     // relative to the root
  std::string content;  // the block, each line ended by a newline
};

// What a run starts from: the file's header, then the run's own lines over it.
struct TranscriptSetup {
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> folders;
  std::vector<TranscriptFile> files;
  std::vector<ModelTurn> model;
  bool terminal_session = false;
};

struct TranscriptRun {
  int line = 0;
  std::vector<std::string> args;
  TranscriptSetup own;
  std::optional<int> status;
  std::vector<TranscriptCheck> checks;
};

struct Transcript {
  TranscriptSetup header;
  std::vector<TranscriptRun> runs;
};

// The texts ${NODE} and ${PEERS} stand for; ${ROOT} is kept for the driver, which knows
// each run's root.
using TranscriptNames = std::map<std::string, std::string>;

namespace transcript_detail {

inline std::string substitute(const std::string& text, const TranscriptNames& names, std::string& error) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto open = text.find("${", at);
    if (open == std::string::npos) {
      out += text.substr(at);
      break;
    }
    const auto close = text.find('}', open);
    const auto name = close == std::string::npos ? std::string() : text.substr(open + 2, close - open - 2);
    if (name == "ROOT") {
      // Each run's own root: the driver puts it in.
      out += text.substr(at, close + 1 - at);
      at = close + 1;
      continue;
    }
    const auto found = names.find(name);
    if (found == names.end()) {
      error = "unknown name ${" + name + "}";
      return {};
    }
    out += text.substr(at, open - at) + found->second;
    at = close + 1;
  }
  return out;
}

// \n, \t and \\ in a check's text; any other backslash stays.
inline std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'n' || next == 't' || next == '\\') {
        out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// A command line's words: split at spaces, with "..." and '...' holding spaces.
inline std::optional<std::vector<std::string>> words(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"' || c == '\'') {
      const auto end = line.find(c, i + 1);
      if (end == std::string::npos) return std::nullopt;
      word += line.substr(i + 1, end - i - 1);
      in_word = true;
      i = end;
    } else if (c == ' ') {
      if (in_word) out.push_back(std::exchange(word, {}));
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(word);
  return out;
}

}  // namespace transcript_detail

// Reads the transcript at `path`; on a fault, none, with `error` saying where and why.
inline std::optional<Transcript> read_transcript(const std::filesystem::path& path, const TranscriptNames& names,
                                                 std::string& error) {
  using namespace transcript_detail;
  std::ifstream in(path);
  if (!in) {
    error = path.string() + ": cannot be read";
    return std::nullopt;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  Transcript out;
  std::size_t at = 0;
  int number = 0;
  auto fail = [&](const std::string& why) {
    error = path.string() + ":" + std::to_string(number) + ": " + why;
    return std::nullopt;
  };
  // A block: the lines after a key indented by two spaces (blank ones inside it kept).
  auto take_block = [&]() {
    std::vector<std::string> block;
    while (at < lines.size()) {
      if (lines[at].starts_with("  ")) {
        block.push_back(lines[at++].substr(2));
      } else if (lines[at].empty() && at + 1 < lines.size() && lines[at + 1].starts_with("  ")) {
        block.emplace_back();
        ++at;
      } else {
        break;
      }
    }
    return block;
  };
  static const std::regex request_check(R"(request (\d+) (has|lacks|tool results))");
  static const std::regex result_check(R"(request (\d+) tool result (\d+) has)");
  static const std::regex output_check(R"((stdout|stderr)( has| lacks| ends with| has in order| json| json has| json lines)?)");

  while (at < lines.size()) {
    const std::string raw = lines[at++];
    number = static_cast<int>(at);
    if (raw.empty() || raw.starts_with("#")) continue;
    if (raw.starts_with(" ")) return fail("an indented line belongs to no key");
    const auto colon = raw.find(':');
    if (colon == std::string::npos) return fail("a line is \"key: value\"");
    const std::string key = raw.substr(0, colon);
    std::string value = raw.substr(colon + 1);
    if (value.starts_with(" ")) value.erase(0, 1);
    const auto block = take_block();
    std::string bad;
    value = substitute(value, names, bad);
    if (!bad.empty()) return fail(bad);
    const bool takes_block = key == "file" || key == "stdout" || key == "stderr" || key.ends_with(" has in order");
    if (!takes_block && !block.empty()) return fail(key + " takes no indented block");
    if (takes_block && block.empty()) return fail(key + " takes an indented block");
    TranscriptRun* run = out.runs.empty() ? nullptr : &out.runs.back();
    TranscriptSetup& setup = run ? run->own : out.header;
    std::smatch m;

    if (key == "run") {
      auto args = words(value);
      if (!args || args->empty()) return fail("run needs the program's arguments");
      out.runs.push_back(TranscriptRun{.line = number, .args = std::move(*args), .own = {}, .status = {}, .checks = {}});
    } else if (key == "env") {
      const auto eq = value.find('=');
      if (eq == std::string::npos || eq == 0) return fail("env is NAME=value");
      setup.env.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (key == "dir") {
      if (value.empty()) return fail("dir needs a folder under the root");
      setup.folders.push_back(value);
    } else if (key == "file") {
      if (value.empty()) return fail("file needs a path under the root");
      std::string content;
      for (const auto& line : block) content += substitute(line, names, bad) + "\n";
      if (!bad.empty()) return fail(bad);
      setup.files.push_back({value, content});
    } else if (key == "setup") {
      if (value != "terminal session") return fail("setup is \"terminal session\"");
      setup.terminal_session = true;
    } else if (key == "model") {
      if (value.starts_with("text ")) {
        setup.model.push_back({ModelTurn::Kind::Text, value.substr(5), {}});
      } else if (value.starts_with("tool ")) {
        const auto space = value.find(' ', 5);
        const auto name = value.substr(5, space == std::string::npos ? std::string::npos : space - 5);
        auto arguments = space == std::string::npos ? nlohmann::json::object()
                                                    : nlohmann::json::parse(value.substr(space + 1), nullptr, false);
        if (name.empty() || !arguments.is_object()) return fail("model tool is a name and a JSON object");
        setup.model.push_back({ModelTurn::Kind::ToolCall, name, std::move(arguments)});
      } else {
        return fail("model is \"text ...\" or \"tool NAME {arguments}\"");
      }
    } else if (!run && (key == "status" || key == "requests" || key == "exists" || key.starts_with("request ") ||
                        key.starts_with("stdout") || key.starts_with("stderr"))) {
      return fail(key + " belongs to a run: it comes after a \"run:\" line");
    } else if (key == "status" || key == "requests" || key.ends_with(" tool results")) {
      int count = 0;
      const auto parsed = std::from_chars(value.data(), value.data() + value.size(), count);
      if (value.empty() || parsed.ec != std::errc() || parsed.ptr != value.data() + value.size()) {
        return fail(key + " is a number");
      }
      if (key == "status") {
        run->status = count;
        continue;
      }
      if (key == "requests") {
        run->checks.push_back({.line = number, .key = key, .stream = {}, .request = 0, .result = 0, .pointer = {},
                               .text = value, .block = {}});
        continue;
      }
      if (!std::regex_match(key, m, request_check)) return fail("unknown key \"" + key + "\"");
      run->checks.push_back({.line = number, .key = "request tool results", .stream = {},
                             .request = std::stoi(m[1].str()), .result = 0, .pointer = {}, .text = value, .block = {}});
    } else if (key == "exists") {
      if (value.empty()) return fail("exists needs a path under the root");
      run->checks.push_back({.line = number, .key = key, .stream = {}, .request = 0, .result = 0, .pointer = {},
                             .text = value, .block = {}});
    } else if (std::regex_match(key, m, request_check) || std::regex_match(key, m, result_check)) {
      const bool result = key.find(" tool result ") != std::string::npos;
      TranscriptCheck check{.line = number, .key = result ? "request tool result has" : "request " + m[2].str(),
                            .stream = {}, .request = std::stoi(m[1].str()), .result = result ? std::stoi(m[2].str()) : 0,
                            .pointer = {}, .text = unescape(value), .block = {}};
      if (check.request < 1 || (result && check.result < 1)) return fail("requests and results count from 1");
      if (check.text.empty()) return fail(key + " needs a text");
      run->checks.push_back(std::move(check));
    } else if (std::regex_match(key, m, output_check)) {
      const std::string kind = m[2].str();
      TranscriptCheck check{.line = number, .key = kind.empty() ? "is" : kind.substr(1), .stream = m[1].str(),
                            .request = 0, .result = 0, .pointer = {}, .text = unescape(value), .block = block};
      if (takes_block && !value.empty()) return fail(key + " takes its text in the block, not after the colon");
      if (!takes_block && check.text.empty()) return fail(key + " needs a text");
      if (kind == " json" || kind == " json lines" || kind == " json has") {
        const bool has = kind == " json has";
        const auto split = has ? value.find(' ') : value.find(" = ");
        if (!value.starts_with("/") || split == std::string::npos) {
          return fail(key + (has ? " is \"/pointer text\"" : " is \"/pointer = JSON\""));
        }
        check.pointer = value.substr(0, split);
        check.text = value.substr(split + (has ? 1 : 3));
        if (!has && nlohmann::json::parse(check.text, nullptr, false).is_discarded()) {
          return fail("the value after \" = \" is not JSON");
        }
      }
      run->checks.push_back(std::move(check));
    } else {
      return fail("unknown key \"" + key + "\"");
    }
  }
  number = static_cast<int>(lines.size());
  if (out.runs.empty()) return fail("a transcript holds at least one run");
  for (const auto& run : out.runs) {
    if (!run.status) {
      number = run.line;
      return fail("each run says its status");
    }
  }
  return out;
}

}  // namespace tovan::cli::testing
