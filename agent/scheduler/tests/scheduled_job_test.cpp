// The text form of schedule.json: what is written, what is read, what rejects a file.
#include <gtest/gtest.h>

#include "tovan/base/time.hpp"
#include "tovan/scheduler/scheduled_job.hpp"

namespace tovan::scheduler {
namespace {

// The expected text fixes the key order, the two-space indent and an explicit null for unset
// optionals, so an encoder change to these fails here.
TEST(ScheduledJobTest, WritesAllTenKeysInFieldOrder) {
  EXPECT_EQ(encode_jobs({}), "[]");
  ScheduledJob job;
  job.id = "nightly";
  job.source = "C:\\recipes\\daily.yaml";
  job.cron = "0 0 9 * * *";
  // Given at offset +01:00, so 10:00:00.250 must be written as 09:00:00.250Z: converted to UTC
  // with the fraction kept.
  job.last_run = parse_rfc3339("2025-03-01T10:00:00.250+01:00").value();
  job.parameters = {{"env", "prod"}};
  EXPECT_EQ(encode_jobs({job}),
            "[\n"
            "  {\n"
            "    \"id\": \"nightly\",\n"
            "    \"source\": \"C:\\\\recipes\\\\daily.yaml\",\n"
            "    \"cron\": \"0 0 9 * * *\",\n"
            "    \"last_run\": \"2025-03-01T09:00:00.250Z\",\n"
            "    \"currently_running\": false,\n"
            "    \"paused\": false,\n"
            "    \"current_session_id\": null,\n"
            "    \"process_start_time\": null,\n"
            "    \"parameters\": [\n"
            "      [\n"
            "        \"env\",\n"
            "        \"prod\"\n"
            "      ]\n"
            "    ],\n"
            "    \"recipe_base_dir\": null\n"
            "  }\n"
            "]");
  // An empty list stays on its key's line as [] instead of opening over several lines.
  job.parameters.clear();
  EXPECT_NE(encode_jobs({job}).find("\"parameters\": [],\n"), std::string::npos);
  // The unset optionals go out as null, so equality here also needs null to read back as unset.
  auto back = decode_jobs(encode_jobs({job}));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, std::vector<ScheduledJob>{job});
}

// Digits come in groups of three: none for a whole second, 250 for 250 ms, 000001 for one
// microsecond.
TEST(ScheduledJobTest, TimesKeepOnlyTheFractionThatIsThere) {
  const auto base = parse_rfc3339("2025-03-01T09:00:00Z").value();
  EXPECT_EQ(stored_time(base), "2025-03-01T09:00:00Z");
  EXPECT_EQ(stored_time(base + std::chrono::milliseconds(250)), "2025-03-01T09:00:00.250Z");
  EXPECT_EQ(stored_time(base + std::chrono::microseconds(1)), "2025-03-01T09:00:00.000001Z");
}

TEST(ScheduledJobTest, ReadsDefaultsTheArrayFormAndUnknownKeys) {
  // In the array form a value's place decides its meaning, in the order in which the object form
  // writes its keys. Job b stops after the fourth value, last_run, and the missing tail takes
  // defaults.
  auto jobs = decode_jobs(R"([
    {"id": "a", "source": "a.yaml", "cron": "0 * * * *", "extra": {"x": 1}, "last_run": null},
    ["b", "b.yaml", "0 0 * * * *", "2025-03-01T10:00:00+01:00"],
    ["c", "c.yaml", "0 0 * * * *", null, true, true, "s1", null, [["k", "v"]], "/r"]
  ])");
  ASSERT_TRUE(jobs) << jobs.error().message();
  ASSERT_EQ(jobs->size(), 3u);
  const auto& a = (*jobs)[0];
  EXPECT_FALSE(a.paused);
  EXPECT_FALSE(a.currently_running);
  EXPECT_TRUE(a.parameters.empty());
  EXPECT_FALSE(a.recipe_base_dir);
  EXPECT_FALSE(a.last_run);
  EXPECT_EQ(stored_time(*(*jobs)[1].last_run), "2025-03-01T09:00:00Z");
  const auto& c = (*jobs)[2];
  EXPECT_TRUE(c.currently_running && c.paused);
  EXPECT_EQ(c.current_session_id, "s1");
  EXPECT_EQ(c.parameters, (std::vector<std::pair<std::string, std::string>>{{"k", "v"}}));
  EXPECT_EQ(c.recipe_base_dir, "/r");
}

// Decoding is all or nothing: in the first text job a is complete, yet the missing cron of job b
// loses both.
TEST(ScheduledJobTest, OneBadJobRejectsTheWholeText) {
  // A key with a default may be left out, but paused does not accept null, unlike last_run above.
  // Parameters must be an array of two-element arrays, and the top level an array with nothing
  // after it.
  const char* rejected[] = {
      R"([{"id": "a", "source": "a.yaml", "cron": "0 * * * *"}, {"id": "b", "source": "b.yaml"}])",  // no cron
      R"([{"id": "a", "source": "a.yaml", "cron": "c", "paused": null}])",
      R"([{"id": "a", "source": "a.yaml", "cron": "c", "parameters": {"k": "v"}}])",
      R"([{"id": "a", "source": "a.yaml", "cron": "c", "parameters": [["k"]]}])",
      R"([{"id": "a", "id": "b", "source": "a.yaml", "cron": "c"}])",  // a repeated key
      R"([["a", "a.yaml", "c"]])",                                      // array form too short
      R"({"id": "a"})",
      "[] x",
      "\xEF\xBB\xBF[]",  // a byte-order mark is no JSON white space
      "not json",
  };
  for (const char* text : rejected) EXPECT_FALSE(decode_jobs(text)) << text;
}

}  // namespace
}  // namespace tovan::scheduler
