// Uploads against a loopback ingestion endpoint: what is sent, and which replies keep
// the batch for the next cycle.
#include "tovan/langfuse/batch_manager.hpp"

#include <gtest/gtest.h>

#include "tovan/base/base64.hpp"
#include "tovan/base/json.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/log_capture/log_capture.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::langfuse {
namespace {

using namespace std::chrono_literals;

// Goes through `create` to get a working HTTP client. The two keys are the ones the Authorization
// check encodes.
std::shared_ptr<LangfuseBatchManager> manager(const std::string& base) {
  auto m = LangfuseBatchManager::create("pk-1", "sk-2", base);
  EXPECT_TRUE(m.has_value());
  return *m;
}

// Narrows the captured log to the lines for refused items, so that other output does not upset the
// counts.
std::vector<std::string> partial_failures(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.find("Partial failure in batch ingestion") != std::string::npos) out.push_back(l);
  }
  return out;
}

TEST(IngestionUrl, ResolvesAgainstTheBasePath) {
  // The two langfuse cases differ only in the final slash: with it the segment is a directory and
  // stays, without it the segment is replaced. In the last case the query is cut first, then b is
  // replaced.
  struct Case {
    const char* base;
    const char* url;
  } cases[] = {
      {"http://h:3000", "http://h:3000/api/public/ingestion"},
      {"http://h/langfuse/", "http://h/langfuse/api/public/ingestion"},
      {"http://h/langfuse", "http://h/api/public/ingestion"},
      {"https://h/a/b?q=1", "https://h/a/api/public/ingestion"},
  };
  for (const auto& c : cases) {
    auto url = ingestion_url(c.base);
    ASSERT_TRUE(url) << c.base;
    EXPECT_EQ(*url, c.url) << c.base;
  }
  // The first two have no "://" at all; the third has a scheme but nothing after it, so it fails
  // on the empty host.
  for (const char* bad : {"", "localhost:3000/x", "http://"}) {
    auto url = ingestion_url(bad);
    ASSERT_FALSE(url) << bad;
    EXPECT_TRUE(url.error().message().starts_with("Invalid base URL: ")) << url.error().message();
  }
}

TEST(LangfuseBatchManager, PostsTheBatchWithBasicAuthAndEmptiesItWhenItemsAreAccepted) {
  loopback::Server server;
  // A canned reply whose ids match nothing that was sent: the manager counts successes and does
  // not compare ids with its envelopes.
  server.reply(loopback::Reply::json(207, R"({"successes":[{"id":"a","status":201},{"id":"b","status":201}],
      "errors":[{"id":"c","status":400,"message":"bad body"}]})"));
  auto m = manager(server.url("/"));
  // Uploading before any event is added returns early, so the canned reply is still there for the
  // real upload below.
  EXPECT_TRUE(loopback::run_task(m->upload_batch()).has_value());
  EXPECT_EQ(server.request_count(), 0u) << "an empty batch sends nothing";

  m->add_event("trace-create", Json{{"id", "t"}});
  m->add_event("observation-create", Json{{"id", "o"}});
  // Takes out what was logged so far, so that the failure line counted below belongs to this
  // upload.
  log_capture::LogCapture::get().take();
  auto sent = loopback::run_task(m->upload_batch());
  ASSERT_TRUE(sent) << sent.error().message();
  // Empty even though item c was refused, because two others were accepted.
  EXPECT_TRUE(m->is_empty());

  const auto request = server.request(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/public/ingestion");
  EXPECT_EQ(request.header("Authorization"), "Basic " + base64_encode(std::string("pk-1:sk-2")));
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  const auto body = Json::parse(request.body);
  ASSERT_EQ(body["batch"].size(), 2u);
  EXPECT_EQ(body["batch"][0]["type"], "trace-create");
  EXPECT_EQ(body["batch"][0]["body"], Json({{"id", "t"}}));
  // A UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(body["batch"][0]["id"].get<std::string>().size(), 36u);
  // Timestamps are in UTC, with the offset written out instead of a Z.
  EXPECT_TRUE(body["batch"][0]["timestamp"].get<std::string>().ends_with("+00:00"));
  const auto failures = partial_failures(log_capture::LogCapture::get().take());
  // Only c is in the error list, so exactly one line is expected, with its id and message.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("id=c"), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find("bad body"), std::string::npos) << failures[0];
}

// Every refusal keeps the batch; the next cycle sends the same envelopes (same ids and
// timestamps) followed by the newer ones.
TEST(LangfuseBatchManager, RefusedUploadsKeepTheBatchForTheNextCycle) {
  // `error_start` is compared as a prefix, so a case can leave out the part of the text that does
  // not matter to it.
  struct Case {
    const char* what;
    loopback::Reply reply;
    std::string error_start;
  };
  // Between them the cases reach the failure paths behind a received response: a listed status
  // (401), unlisted ones (402 and 500), a reply without successes, and replies the decoder
  // rejects. The status 3000000000 is above the 32-bit limit of 2147483647, and the last case
  // repeats `id` within one object.
  std::vector<Case> cases = {
      {"401", loopback::Reply::text(401, "x"), "Langfuse API error: 401 Unauthorized: x"},
      {"402", loopback::Reply::text(402, ""), "Unexpected status code: 402 Payment Required: "},
      {"500", loopback::Reply::text(500, "boom"), "Unexpected status code: 500"},
      {"207 with only errors",
       loopback::Reply::json(207, R"({"successes":[],"errors":[{"id":"a","status":400,"message":null}]})"),
       "Langfuse ingestion failed for all items"},
      {"undecodable", loopback::Reply::json(200, "not json"), "Failed to decode ingestion reply"},
      {"missing errors", loopback::Reply::json(200, R"({"successes":[]})"), "Failed to decode ingestion reply"},
      {"status out of range",
       loopback::Reply::json(200, R"({"successes":[{"id":"a","status":3000000000}],"errors":[]})"),
       "Failed to decode ingestion reply"},
      {"duplicate member", loopback::Reply::json(200, R"({"successes":[{"id":"a","id":"b","status":1}],"errors":[]})"),
       "Failed to decode ingestion reply"},
  };
  for (auto& c : cases) {
    // A new server for each case, with two replies used in order: the refusal under test, then one
    // that accepts.
    loopback::Server server;
    server.reply(std::move(c.reply));
    server.reply(loopback::Reply::json(200, R"({"successes":[{"id":"a","status":201}],"errors":[]})"));
    auto m = manager(server.url());
    m->add_event("trace-create", Json{{"id", "t"}});
    // A copy, not a reference: the envelope is compared after the second upload has emptied the
    // batch.
    const Json first = m->batch()[0];
    auto failed = loopback::run_task(m->upload_batch());
    ASSERT_FALSE(failed) << c.what;
    EXPECT_TRUE(failed.error().message().starts_with(c.error_start)) << c.what << ": " << failed.error().message();
    ASSERT_EQ(m->batch().size(), 1u) << c.what;

    // Added after the failure, to show that newer events line up behind the ones kept.
    m->add_event("span-update", Json{{"id", "s"}});
    ASSERT_TRUE(loopback::run_task(m->upload_batch())) << c.what;
    // Requests are numbered from 0, so this is the second upload.
    const auto resent = Json::parse(server.request(1).body)["batch"];
    ASSERT_EQ(resent.size(), 2u) << c.what;
    // Compares whole envelopes, so a new id or timestamp on the second send would fail here.
    EXPECT_EQ(resent[0], first) << c.what;
    EXPECT_EQ(resent[1]["type"], "span-update") << c.what;
    // The reply names a single success, yet both envelopes are removed.
    EXPECT_TRUE(m->is_empty()) << c.what;
  }
}

TEST(LangfuseBatchManager, AnErrorItemWithoutAMessageIsLoggedAsNoMessage) {
  loopback::Server server;
  // The member is left out here, while the case with only errors above sends it as null; both take
  // the default text.
  server.reply(loopback::Reply::json(207, R"({"successes":[],"errors":[{"id":"a","status":400}]})"));
  auto m = manager(server.url());
  m->add_event("trace-create", Json::object());
  log_capture::LogCapture::get().take();
  // With no success in the reply the upload fails, but the item has been logged by then.
  EXPECT_FALSE(loopback::run_task(m->upload_batch()));
  const auto failures = partial_failures(log_capture::LogCapture::get().take());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("No message"), std::string::npos) << failures[0];
}

TEST(LangfuseBatchManager, BothListsEmptyIsSuccessButKeepsTheBatch) {
  loopback::Server server;
  server.reply(loopback::Reply::json(200, R"({"successes":[],"errors":[]})"));
  auto m = manager(server.url());
  m->add_event("trace-create", Json::object());
  EXPECT_TRUE(loopback::run_task(m->upload_batch()));
  // Without a success nothing is removed, even though the call reported no error.
  EXPECT_EQ(m->batch().size(), 1u);
}

// A server that never answers fails the cycle at the 10-second bound; the error names
// no part of the endpoint's URL.
TEST(LangfuseBatchManager, AStalledServerFailsAfterTenSecondsAndKeepsTheBatch) {
  loopback::Server server;
  server.reply(loopback::Reply::hang());
  auto m = manager(server.url("/secret-path/"));
  m->add_event("trace-create", Json::object());
  const auto start = std::chrono::steady_clock::now();
  auto failed = loopback::run_task(m->upload_batch());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(failed);
  // One second below the timeout, to leave room for timer inaccuracy. There is no upper limit on
  // the time taken.
  EXPECT_GE(took, 9s);
  // Both the path and the loopback host must be missing from the message.
  EXPECT_EQ(failed.error().message().find("secret-path"), std::string::npos) << failed.error().message();
  EXPECT_EQ(failed.error().message().find("127.0.0.1"), std::string::npos) << failed.error().message();
  EXPECT_EQ(m->batch().size(), 1u);
}

TEST(LangfuseBatchManager, TheBatchIsBoundedDroppingTheOldest) {
  // No client is needed, as the test only adds events and uploads nothing.
  LangfuseBatchManager m(nullptr, "pk", "sk", "http://h");
  // Numbers the events from 0 and adds five more than fit. Events 0 to 4 are pushed out, so the
  // front is 5 and the back is the limit plus 4.
  for (std::size_t i = 0; i < kMaxBatchEnvelopes + 5; ++i) m.add_event("span-update", Json{{"n", i}});
  ASSERT_EQ(m.batch().size(), kMaxBatchEnvelopes);
  EXPECT_EQ(m.batch().front()["body"]["n"], 5);
  EXPECT_EQ(m.batch().back()["body"]["n"], kMaxBatchEnvelopes + 4);
}

}  // namespace
}  // namespace tovan::langfuse
