#include "tovan/provider/request_log.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tovan/provider/uuid.hpp"

namespace tovan::provider {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class RequestLogTest : public ::testing::Test {
protected:
  fs::path folder = fs::path(::testing::TempDir()) / ("rl-" + random_uuid_v4()) / "logs";
  void TearDown() override { fs::remove_all(folder.parent_path()); }
};

TEST_F(RequestLogTest, StreamedEntryHasStartAndChunkLines) {
  FileRequestLogger logger(folder);
  {
    auto log = RequestLog::start(ModelConfig::for_model("m"), Json::parse(R"({"model":"m"})"), &logger);
    ASSERT_TRUE(log) << log.error();
    Usage u;
    u.input_tokens = 3;
    ASSERT_TRUE(log->write_chunk(Json::parse(R"({"c":1})"), Usage{}));
    ASSERT_TRUE(log->write_chunk(std::nullopt, Usage{}));
    ASSERT_TRUE(log->write_chunk(Json::parse(R"({"c":3})"), u));
    ASSERT_TRUE(log->error("Server error: boom"));
  }
  auto lines = lines_of(folder / "llm_request.0.jsonl");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            R"({"model_config":{"model_name":"m","temperature":null,"max_tokens":null,"toolshim":false,"toolshim_model":null},"input":{"model":"m"}})");
  EXPECT_EQ(lines[2], R"({"data":null,"usage":{"input_tokens":null,"output_tokens":null,"total_tokens":null,"cache_read_input_tokens":null,"cache_write_input_tokens":null}})");
  EXPECT_EQ(lines[3], R"({"data":{"c":3},"usage":{"input_tokens":3,"output_tokens":null,"total_tokens":null,"cache_read_input_tokens":null,"cache_write_input_tokens":null}})");
  EXPECT_EQ(lines[4], R"({"error":"Server error: boom"})");
}

// A body far past the file's buffer is written around, not into, a line of its own,
// whether it is held as one text or read from its source a stretch at a time.
TEST_F(RequestLogTest, TheStartLineHoldsALargeBodyWhole) {
  FileRequestLogger logger(folder);
  std::string body = R"({"messages":[")";
  while (body.size() < 300000) body += "y\\n" + std::to_string(body.size());
  body += R"("]})";
  for (const bool from_source : {false, true}) {
    SCOPED_TRACE(from_source ? "from its source" : "as one text");
    {
      auto log = from_source ? RequestLog::start_with_source(ModelConfig::for_model("m"), *text_body(body), &logger)
                             : RequestLog::start_with_text(ModelConfig::for_model("m"), body, &logger);
      ASSERT_TRUE(log) << log.error();
      ASSERT_TRUE(log->error("boom"));
    }
    auto lines = lines_of(folder / "llm_request.0.jsonl");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"({"model_config":{"model_name":"m","temperature":null,"max_tokens":null,"toolshim":false,)"
                        R"("toolshim_model":null},"input":)" + body + "}");
    EXPECT_EQ(lines[1], R"({"error":"boom"})");
  }
}

// A disk that takes no more (the file-size limit fails a write as a full disk does): the
// failure names the file and the reason, and the entry leaves no file behind, whether the
// line fails at once or only when the entry is finished.
TEST_F(RequestLogTest, AWriteTheDiskRefusesNamesTheFileAndLeavesNothing) {
  ASSERT_TRUE(fs::create_directories(folder));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    FileRequestLogger logger(folder);
    // Past the buffer: written at once, and refused.
    auto large = RequestLog::start_with_text(ModelConfig::for_model("m"), std::string(20000, 'x'), &logger);
    const std::string why = large ? std::string() : large.error();
    const bool named = why.starts_with("failed to write request log line to " + folder.string() + "/llm_request.") &&
                       why.ends_with(".jsonl: File too large");
    // Within the buffer: refused when the entry is finished.
    { auto small = RequestLog::start_with_text(ModelConfig::for_model("m"), std::string(200, 'y'), &logger); }
    ::_exit(named ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(RequestLogTest, RingKeepsTheNewestTen) {
  FileRequestLogger logger(folder);
  for (int i = 0; i < 11; ++i) {
    auto log = RequestLog::start(ModelConfig::for_model("m"), Json(i), &logger);
    ASSERT_TRUE(log);
  }
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 10u);
  EXPECT_NE(lines_of(folder / "llm_request.0.jsonl")[0].find(R"("input":10)"), std::string::npos);
  EXPECT_NE(lines_of(folder / "llm_request.9.jsonl")[0].find(R"("input":1)"), std::string::npos);
}

// A full ring writes its next entry into the oldest entry's file, when that is a plain,
// private file of ours with no other name; a link, or a file with a second name outside,
// is never written through.
TEST_F(RequestLogTest, AFullRingReusesItsOldestFileOnlyWhenItIsPlain) {
  FileRequestLogger logger(folder);
  auto entry = [&](int input) { ASSERT_TRUE(RequestLog::start(ModelConfig::for_model("m"), Json(input), &logger)); };
  for (int i = 0; i < 10; ++i) entry(i);
  const fs::path oldest = folder / "llm_request.9.jsonl";
  const fs::path newest = folder / "llm_request.0.jsonl";
  const auto inode = [](const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto reused = inode(oldest);
  fs::permissions(oldest, fs::perms::owner_all | fs::perms::others_read);
  entry(10);
  EXPECT_EQ(inode(newest), reused);
  EXPECT_EQ(fs::status(newest).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(lines_of(newest).size(), 1u);
  EXPECT_NE(lines_of(newest)[0].find(R"("input":10)"), std::string::npos);

  const fs::path outside = folder.parent_path() / "outside.txt";
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "a second name" : "a link");
    std::ofstream(outside) << "kept\n";
    fs::remove(oldest);
    if (hard) fs::create_hard_link(outside, oldest);
    else fs::create_symlink(outside, oldest);
    entry(11);
    EXPECT_EQ(lines_of(outside), std::vector<std::string>{"kept"});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(newest)));
    EXPECT_NE(inode(newest), inode(outside));
    EXPECT_NE(lines_of(newest)[0].find(R"("input":11)"), std::string::npos);
  }
}

TEST_F(RequestLogTest, WithoutLoggerNothingHappensAndSecondInstallFails) {
  // No logger is installed in this test program until the end of this test.
  auto log = RequestLog::start(ModelConfig::for_model("m"), Json::object());
  ASSERT_TRUE(log);
  EXPECT_FALSE(log->active());
  EXPECT_TRUE(log->write(Json::object(), Usage{}));
  EXPECT_TRUE(log->error("x"));
  EXPECT_FALSE(fs::exists(folder));
  ASSERT_TRUE(install_file_logger(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(install_file_logger(folder).error(), "request logger is already installed");
}

}  // namespace
}  // namespace tovan::provider
