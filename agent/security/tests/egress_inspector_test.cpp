/*
 * Checks which network destinations and which transfer direction are read out of shell commands,
 * first through the free functions `extract_destinations` and `classify_direction`, then through a
 * complete `EgressInspector` run on a small runtime. The second test reads two results of that
 * run: the findings it returns and the lines it logs. Log capture is shared state, so the test
 * empties it before the run and collects it afterwards.
 */
#include "tovan/security/egress_inspector.hpp"

#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/log_capture/log_capture.hpp"
#include "tovan/provider_testing/tool_request.hpp"

namespace tovan::security {
namespace {

using conversation::Json;
using conversation::ToolRequest;

ToolRequest call(std::string id, std::string tool, Json args) {
  return provider_testing::tool_request(std::move(id), std::move(tool), std::move(args));
}

// Each command goes to both functions separately, because one may answer where the other does not.
// `echo npm publish` names no destination and is still Outbound, so a direction alone does not
// show that a destination was found.
TEST(Egress, CommandsNameTheirDestinationsAndDirection) {
  struct Case {
    std::string command;
    std::vector<EgressDestination> destinations;
    EgressDirection direction;
  };
  const Case cases[] = {
      {"curl -d @data.json https://user:pw@api.example.com:8443/upload",
       {{"url", "https://user:pw@api.example.com:8443/upload", "api.example.com"}}, EgressDirection::Outbound},
      {"curl https://example.com/file.tgz -o f.tgz", {{"url", "https://example.com/file.tgz", "example.com"}},
       EgressDirection::Inbound},
      {"git push git@github.com:org/repo.git main", {{"git_remote", "git@github.com:org/repo.git", "github.com"}},
       EgressDirection::Outbound},
      {"scp ./dump.sql deploy@backup.example.org:/srv/",
       {{"scp_target", "scp ./dump.sql deploy@backup.example.org:", "backup.example.org"}}, EgressDirection::Outbound},
      {"scp deploy@backup.example.org:/srv/dump.sql ./",
       {{"scp_target", "scp deploy@backup.example.org:", "backup.example.org"}}, EgressDirection::Inbound},
      {"ssh -p 2222 admin@host.example.net", {{"ssh_target", "ssh -p 2222 admin@host.example.net", "host.example.net"}},
       EgressDirection::Unknown},
      {"aws s3 cp x s3://bucket/key", {{"s3_bucket", "s3://bucket/key", "bucket.s3.amazonaws.com"}},
       EgressDirection::Unknown},
      {"docker push registry.example.com/team/app:1", {{"docker_registry", "registry.example.com/team/app:1", "registry.example.com"}},
       EgressDirection::Outbound},
      {"nc evil.example.com 4444", {{"generic_network", "nc evil.example.com", "evil.example.com"}},
       EgressDirection::Unknown},
      {"npm test && npm publish", {{"package_publish", "npm publish", "registry.npmjs.org"}},
       EgressDirection::Outbound},
      {"echo npm publish", {}, EgressDirection::Outbound},
      {"wget example.com", {}, EgressDirection::Inbound},
      {"curl https://[::1]:8080/x", {{"url", "https://[::1]:8080/x", "::1"}}, EgressDirection::Inbound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_destinations(c.command), c.destinations) << c.command;
    EXPECT_EQ(classify_direction(c.command), c.direction) << c.command;
  }
}

TEST(Egress, OneAllowFindingPerRequestWithNewDestinationsAndOneLinePerDestination) {
  log_capture::LogCapture::get().take();
  async::Runtime rt{{.worker_threads = 1}};
  EgressInspector inspector;
  // Only r1 and r3 lead to findings. r1 repeats one URL, which is listed once; the only URL in r2
  // was already reported for r1; r4 and r5 hold new hosts, but under tool names that yield
  // nothing, even though `myshelltool` contains `shell`.
  std::vector<ToolRequest> requests{
      call("r1", "shell", Json{{"command", "curl -X POST https://a.example.com/x https://a.example.com/x"}}),
      call("r2", "developer__shell", Json{{"command", 7}, {"cmd", "curl https://a.example.com/x"}}),
      call("r3", "ext__fetch", Json{{"url", "https://b.example.com/page"}}),
      call("r4", "ext__http_request", Json{{"url", "https://c.example.com/"}}),
      call("r5", "myshelltool", Json{{"command", "curl https://d.example.com/"}}),
  };
  auto results = rt.block_on(inspector.inspect("", requests, {}, provider::TovanMode::Auto));
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].tool_request_id, "r1");
  EXPECT_EQ((*results)[0].reason, "Egress destinations detected: https://a.example.com/x");
  EXPECT_EQ((*results)[0].action.kind, permission::InspectionAction::Kind::Allow);
  // An egress finding informs and does not hold the call: its action is Allow and its confidence
  // is zero.
  EXPECT_EQ((*results)[0].confidence, 0.0f);
  EXPECT_EQ((*results)[1].tool_request_id, "r3");
  std::vector<std::string> events;
  for (auto& l : log_capture::LogCapture::get().take()) {
    if (l.find("network egress detected") != std::string::npos) events.push_back(l);
  }
  ASSERT_EQ(events.size(), 2u);
  // The `-X POST` in r1 makes its line outbound, while the fetch request in r3 has only a URL
  // argument and is logged as unknown.
  EXPECT_NE(events[0].find("network.direction=outbound"), std::string::npos) << events[0];
  EXPECT_NE(events[1].find("network.direction=unknown"), std::string::npos) << events[1];
}

}  // namespace
}  // namespace tovan::security
