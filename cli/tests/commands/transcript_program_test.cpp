// Runs every transcript of cli/tests/commands/transcripts/ through the built program:
// each run gets a fresh root, the files and settings the transcript names, and a
// loopback model that answers with its script; then the run's status, output and the
// requests the model received are held against the transcript. One test per file.

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <ostream>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat_script.hpp"
#include "node_peers.hpp"
#include "output_lines.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "transcript_file.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

// GoogleTest gets one Transcript case for each file that transcript_files finds, and RunsAsWritten
// reads that file and passes its runs one after another to run_one. run_one prepares the root,
// model script and settings, starts the program, and hands its output and the recorded request
// bodies to verify once for each check. Failures are reported at the transcript's own line and do
// not stop the remaining checks or runs. The TranscriptReading tests cover the reader's error
// messages and the line diff without starting the program.
const std::filesystem::path kTranscripts = TOVAN_SOURCE_DIR "/cli/tests/commands/transcripts";

// One transcript, shown in a test's name by its file name alone.
struct TranscriptCase {
  std::filesystem::path file;
  // GoogleTest finds this by argument-dependent lookup when it prints a parameter.
  friend void PrintTo(const TranscriptCase& c, std::ostream* out) { *out << c.file.filename().string(); }
  friend bool operator<(const TranscriptCase& a, const TranscriptCase& b) { return a.file < b.file; }
};

// Directory order is unspecified, so the sort keeps the order of the tests stable. With the error
// code overload, a folder that cannot be opened gives an empty list instead of an exception.
std::vector<TranscriptCase> transcript_files() {
  std::vector<TranscriptCase> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kTranscripts, ec)) {
    if (entry.path().extension() == ".transcript") out.push_back({entry.path()});
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The lines of `want` and `got` side by side where they differ: "-" expected, "+" found.
std::string line_diff(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  // Longest common subsequence, then the walk through it.
  const std::size_t n = want.size(), m = got.size();
  // common[i][j] is the length of the longest common subsequence of want from i on and got from j
  // on. The extra row and column of zeros stand for an exhausted side, so filling from the end
  // backwards needs no special case at the border.
  std::vector<std::vector<std::size_t>> common(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      common[i][j] = want[i] == got[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::string out;
  std::size_t i = 0, j = 0;
  // Equal lines advance both sides. Otherwise the walk drops the line whose loss keeps the longer
  // common rest, and on a tie the expected line goes first, so a changed line reads as "-" and
  // then "+". When one side is used up, the other is written out to its end.
  while (i < n || j < m) {
    if (i < n && j < m && want[i] == got[j]) {
      out += "  " + want[i++] + "\n";
      ++j;
    } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
      out += "- " + want[i++] + "\n";
    } else {
      out += "+ " + got[j++] + "\n";
    }
  }
  return out;
}

// `text` with ${ROOT} made the run's root.
std::string at_root(std::string text, const std::filesystem::path& root) {
  const std::string mark = "${ROOT}";
  // The search resumes behind the inserted path, so the replacement itself is not scanned again
  // and the loop ends even if the path held the mark.
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), root.string());
    at += root.string().size();
  }
  return text;
}

// The texts of the tool results a completion request carried, each as JSON.
std::vector<std::string> tool_results_in(const nlohmann::json& body) {
  std::vector<std::string> out;
  for (const auto& m : body.value("messages", nlohmann::json::array())) {
    if (m.value("role", "") == "tool") out.push_back(m["content"].dump());
  }
  return out;
}

// Base of the parameterized test: run_one carries out a single run, and verify holds one check
// against what it left behind. The leading :: is needed because the enclosing namespace is called
// testing too.
class Transcript : public ::testing::TestWithParam<TranscriptCase> {
protected:
  void run_one(const std::string& file, const TranscriptSetup& header, const TranscriptRun& run) {
    SCOPED_TRACE(file + ":" + std::to_string(run.line) + ": run");
    ProgramRoot program;
    const auto& root = program.root();
    // A run with a model script of its own replaces the header's script as a whole; the two are
    // not joined. Folders, files and settings are layered instead, header first.
    std::vector<ModelTurn> model = run.own.model.empty() ? header.model : run.own.model;
    for (const auto* setup : {&header, &run.own}) {
      for (const auto& folder : setup->folders) std::filesystem::create_directories(root / folder);
      for (const auto& written : setup->files) {
        std::filesystem::create_directories((root / written.path).parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the program starts. A run's file with the same path as a header's file overwrites it.
        std::ofstream(root / written.path, std::ios::binary) << at_root(written.content, root);
      }
    }

    // An answer past the script fails the turn with a reason the output shows.
    ChatScript script(loopback::Reply::json(400, R"({"error":{"message":"the transcript's model script is used up"}})"));
    for (const auto& turn : model) {
      script.push(turn.kind == ModelTurn::Kind::Text ? text_answer(turn.text) : tool_call(turn.text, turn.arguments));
    }
    loopback::Server server;
    server.handle(script.handler());

    std::map<std::string, std::string> settings;
    for (const auto* setup : {&header, &run.own}) {
      // The run's settings come second, so they win over a header setting of the same name.
      for (const auto& [name, value] : setup->env) settings[name] = at_root(value, root);
    }
    // Set after the env lines, so the session id made here replaces an AGENT_SESSION_ID from the
    // transcript.
    if (header.terminal_session || run.own.terminal_session) {
      settings["AGENT_SESSION_ID"] = program.term_session_id();
    }
    std::vector<std::string> args;
    for (const auto& arg : run.args) args.push_back(at_root(arg, root));
    const auto ran = program.tovan(args, openai_env(server.url(), settings));
    const auto bodies = completion_bodies(server);
    const std::string shown = "status " + ran.status.describe() + "\n--- stdout\n" + ran.stdout_text +
                              "\n--- stderr\n" + ran.stderr_text;
    // A sanitizer report can leave the exit status as it was, since undefined-behaviour reports
    // let the program go on by default. That is why the error output is searched whatever status
    // the transcript expects.
    for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
      EXPECT_EQ(ran.stderr_text.find(mark), std::string::npos) << shown;
    }
    // The reader refuses a run without a status, so the optional holds a value when it is
    // dereferenced for the message.
    if (ran.status.code != run.status) {
      ADD_FAILURE_AT(file.c_str(), run.line) << "status: want " << *run.status << "\n" << shown;
    }
    for (const auto& check : run.checks) verify(file, check, ran, bodies, root, shown);
  }

  // The kind of check is decided in order: the request count, then a path under the root, then
  // checks with a request number, and last those on an output stream. Each of the first three
  // groups returns, so the keys below them are matched against output only.
  static void verify(const std::string& file, const TranscriptCheck& check, const os::ProcessOutput& ran,
                     const std::vector<std::string>& bodies, const std::filesystem::path& root,
                     const std::string& shown) {
    const std::string& out = check.stream == "stderr" ? ran.stderr_text : ran.stdout_text;
    // The key "is" is the reader's name for a bare "stdout:" or "stderr:", so messages show the
    // stream alone, as the transcript has it.
    const std::string name =
        check.stream.empty() || check.key == "is" ? check.stream : check.stream + " " + check.key;

    if (check.key == "requests") {
      // The reader keeps the wanted count as text, so the comparison is between strings.
      if (std::to_string(bodies.size()) != check.text) {
        ADD_FAILURE_AT(file.c_str(), check.line) << "requests: want " << check.text << ", the model received " << bodies.size()
                                       << "\n" << shown;
      }
      return;
    }
    if (check.key == "exists") {
      if (!std::filesystem::exists(root / check.text)) ADD_FAILURE_AT(file.c_str(), check.line) << check.text << " is missing";
      return;
    }
    if (check.request > 0) {
      // Requests count from 1 in a transcript and from 0 in bodies: "request 2" needs at least two
      // bodies and reads bodies[1]. Without this test the index would run past the end.
      if (static_cast<std::size_t>(check.request) > bodies.size()) {
        ADD_FAILURE_AT(file.c_str(), check.line) << "request " << check.request << ": the model received only " << bodies.size()
                                       << "\n" << shown;
        return;
      }
      const std::string& body = bodies[check.request - 1];
      const auto parsed = nlohmann::json::parse(body, nullptr, false);
      // A body that is not JSON yields no tool results, while "has" and "lacks" still search its
      // raw text.
      const auto results = parsed.is_discarded() ? std::vector<std::string>() : tool_results_in(parsed);
      if (check.key == "request has" && body.find(check.text) == std::string::npos) {
        ADD_FAILURE_AT(file.c_str(), check.line) << "request " << check.request << " lacks: " << check.text << "\n" << body;
      } else if (check.key == "request lacks" && body.find(check.text) != std::string::npos) {
        ADD_FAILURE_AT(file.c_str(), check.line) << "request " << check.request << " has: " << check.text << "\n" << body;
      } else if (check.key == "request tool results" && std::to_string(results.size()) != check.text) {
        ADD_FAILURE_AT(file.c_str(), check.line) << "request " << check.request << " tool results: want " << check.text
                                       << ", found " << results.size() << "\n" << body;
      } else if (check.key == "request tool result has") {
        if (static_cast<std::size_t>(check.result) > results.size()) {
          ADD_FAILURE_AT(file.c_str(), check.line) << "request " << check.request << " carries " << results.size()
                                         << " tool results\n" << body;
        } else if (results[check.result - 1].find(check.text) == std::string::npos) {
          ADD_FAILURE_AT(file.c_str(), check.line) << "tool result " << check.result << " lacks: " << check.text << "\n"
                                         << results[check.result - 1];
        }
      }
      return;
    }

    if (check.key == "is") {
      std::vector<std::string> want = check.block;
      const auto got = lines_of(out);
      // Output that is not empty must also end with a newline. If only that is missing, the check
      // fails although the diff shows no "-" or "+" line.
      if (want != got || !(out.empty() || out.ends_with('\n'))) {
        ADD_FAILURE_AT(file.c_str(), check.line) << name << " differs (- want, + got):\n" << line_diff(want, got);
      }
    } else if (check.key == "has" && out.find(check.text) == std::string::npos) {
      ADD_FAILURE_AT(file.c_str(), check.line) << name << ": not found: " << check.text << "\n" << shown;
    } else if (check.key == "lacks" && out.find(check.text) != std::string::npos) {
      ADD_FAILURE_AT(file.c_str(), check.line) << name << ": found: " << check.text << "\n" << shown;
    } else if (check.key == "ends with" && !out.ends_with(check.text)) {
      ADD_FAILURE_AT(file.c_str(), check.line) << name << ": does not end with: " << check.text << "\n" << shown;
    } else if (check.key == "has in order") {
      std::size_t from = 0;
      for (const auto& text : check.block) {
        const auto found = out.find(text, from);
        if (found == std::string::npos) {
          ADD_FAILURE_AT(file.c_str(), check.line) << name << ": not found after the texts before it: " << text << "\n" << shown;
          break;
        }
        // The next search starts behind this match, so texts cannot overlap, and a text listed
        // twice must occur twice.
        from = found + text.size();
      }
    } else if (check.key == "json" || check.key == "json has" || check.key == "json lines") {
      std::string document = out;
      // Each line has to parse on its own, but the pointer is looked up in the last line only.
      // Without any lines the document stays empty, which does not parse and so fails below.
      if (check.key == "json lines") {
        const auto lines = lines_of(out);
        for (const auto& line : lines) {
          if (nlohmann::json::parse(line, nullptr, false).is_discarded()) {
            ADD_FAILURE_AT(file.c_str(), check.line) << name << ": a line is not JSON: " << line << "\n" << shown;
            return;
          }
        }
        document = lines.empty() ? std::string() : lines.back();
      }
      const auto parsed = nlohmann::json::parse(document, nullptr, false);
      const nlohmann::json::json_pointer pointer(check.pointer);
      // The lookup comes first because at() throws for a pointer that leads nowhere.
      if (parsed.is_discarded() || !parsed.contains(pointer)) {
        ADD_FAILURE_AT(file.c_str(), check.line) << name << ": no " << check.pointer << " in:\n" << document;
      } else if (check.key == "json has") {
        // The search runs over the dumped value, so a string has its quotes and escapes. For this
        // key the reader keeps backslashes as written, so \n in the transcript matches a line
        // break in the string.
        if (parsed.at(pointer).dump().find(check.text) == std::string::npos) {
          ADD_FAILURE_AT(file.c_str(), check.line) << name << ": " << check.pointer << " lacks: " << check.text << "\n"
                                         << parsed.at(pointer).dump();
        }
      } else if (parsed.at(pointer) != nlohmann::json::parse(check.text)) {
        // The comparison is between JSON values, so spacing and the order of object keys do not
        // matter. The reader has already refused a wanted value that does not parse.
        ADD_FAILURE_AT(file.c_str(), check.line) << name << ": " << check.pointer << " is " << parsed.at(pointer).dump()
                                       << ", want " << check.text;
      }
    }
  }
};

TEST_P(Transcript, RunsAsWritten) {
  const auto file = GetParam().file;
  std::string error;
  const auto transcript = read_transcript(file, {{"NODE", node}, {"PEERS", peers}}, error);
  // A transcript that cannot be read ends the test here with the reader's message, before any run
  // starts.
  ASSERT_TRUE(transcript) << error;
  for (const auto& run : transcript->runs) run_one(file.string(), transcript->header, run);
}

// The reader refuses what it does not know, and says where.
TEST(TranscriptReading, RefusesWhatItDoesNotKnow) {
  struct Case {
    std::string text, error;
  };
  // Each error starts at the line number, and the file's path is put before it when comparing.
  // Some faults show only after the last line: a run without a status is reported at its "run:"
  // line, and a transcript without runs at the number of its last line.
  const Case cases[] = {
      {"run: run -t hi\nstatus: 0\nstdout contains: x\n", ":3: unknown key \"stdout contains\""},
      {"run: run -t hi\nstatus: 0\nrequest 2 holds: x\n", ":3: unknown key \"request 2 holds\""},
      {"status: 0\nrun: run -t hi\n", ":1: status belongs to a run: it comes after a \"run:\" line"},
      {"run: run -t hi\nstdout has: x\n", ":1: each run says its status"},
      {"model: text hi\n", ":1: a transcript holds at least one run"},
      {"run: run -t hi\nstatus: zero\n", ":2: status is a number"},
      {"env: A=${NOPE}\nrun: run\nstatus: 0\n", ":1: unknown name ${NOPE}"},
      {"run: run\nstatus: 0\nstdout:\n", ":3: stdout takes an indented block"},
      {"run: run\nstatus: 0\nstdout has: x\n  y\n", ":3: stdout has takes no indented block"},
      {"run: run\nstatus: 0\nstdout json: metadata = 1\n", ":3: stdout json is \"/pointer = JSON\""},
      {"model: tool x [1]\nrun: run\nstatus: 0\n", ":1: model tool is a name and a JSON object"},
      {"run: run\nstatus: 0\nrequest 0 has: x\n", ":3: requests and results count from 1"},
  };
  const auto folder = os::TempFolder::create().value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto file = folder.path() / "case.transcript";
    std::ofstream(file, std::ios::binary) << c.text;
    std::string error;
    // The names are left empty, so ${NOPE} is unknown here, as any name but ROOT would be.
    EXPECT_FALSE(read_transcript(file, {}, error));
    EXPECT_EQ(error, file.string() + c.error);
  }
}

TEST(TranscriptReading, AnOutputThatDiffersShowsTheLinesThatDiffer) {
  // After "a", dropping "b" or "x" leaves one common line either way, so the tie puts "- b" first.
  // Then "x" is added to reach the shared "c", and "d" remains once the expected lines are used
  // up.
  EXPECT_EQ(line_diff({"a", "b", "c"}, {"a", "x", "c", "d"}), "  a\n- b\n+ x\n  c\n+ d\n");
}

INSTANTIATE_TEST_SUITE_P(Files, Transcript, ::testing::ValuesIn(transcript_files()),
                         [](const ::testing::TestParamInfo<TranscriptCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "a-b.transcript" becomes "a_b". The names must also be unique: an
                           // "a_b.transcript" beside it would give the same name twice, which
                           // GoogleTest refuses.
                           std::string name = info.param.file.stem().string();
                           for (auto& c : name) {
                             // The cast is needed because std::isalnum is undefined for negative
                             // values, which a plain char can hold.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tovan::cli::testing
