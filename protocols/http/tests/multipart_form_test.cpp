/*
 * Checks that a multipart form reaches the server byte for byte, and once more in full after a
 * redirect. The loopback server records both requests, and the expected body is rebuilt around the
 * boundary found in each one's header.
 */
#include <gtest/gtest.h>

#include "tovan/http/api_client.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::http {
namespace {

using namespace std::chrono_literals;
using loopback::Reply;
using loopback::run_task;

// The boundary from "multipart/form-data; boundary=...".
std::string boundary_of(const loopback::RecordedRequest& r) {
  const auto type = r.header("content-type").value_or("");
  const auto at = type.find("boundary=");
  // Skips the 9 characters of "boundary=". A missing boundary gives an empty string, which the
  // test rejects before building the expected body.
  return at == std::string::npos ? "" : type.substr(at + 9);
}

TEST(MultipartForm, PostsPartsInOrderAndAgainAfterA307) {
  loopback::Server server;
  // A 307 requires the same method and body to be sent again, so the form must still be available
  // after the first send.
  server.reply(Reply(307).header("Location", server.url("/moved")).header("Content-Length", "0"));
  server.reply(Reply::json(200, "{}"));
  auto client = ApiClient::create(server.url("/v1"), BearerToken{"tok"}, 10s);
  ASSERT_TRUE(client) << client.error();
  // Bytes a text field could not carry: a NUL, CR LF and non-UTF-8.
  const std::string audio("RIFF\0\r\n\xff\xfe", 9);
  // The explicit length 9 above keeps the bytes after the NUL. The empty last two fields of the
  // second part leave out its filename and Content-Type.
  MultipartForm form{{"file", audio, "audio.wav", "audio/webm;codecs=opus"}, {"model", "whisper-1", {}, {}}};
  auto resp = run_task(client->api_post_form(client->request("audio/transcriptions"), form));
  ASSERT_TRUE(resp) << resp.error().display();
  EXPECT_EQ(resp->status, 200);
  ASSERT_EQ(server.request_count(), 2u);
  for (const auto& r : server.requests()) {
    const auto b = boundary_of(r);
    ASSERT_FALSE(b.empty()) << r.header("content-type").value_or("<none>");
    EXPECT_TRUE(r.header("content-type")->starts_with("multipart/form-data"));
    const std::string expected = "--" + b +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
                                 "Content-Type: audio/webm;codecs=opus\r\n\r\n" +
                                 audio + "\r\n--" + b +
                                 "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n--" + b +
                                 "--\r\n";
    EXPECT_EQ(r.body, expected) << r.target;
    // The redirect stays on the same server, and the token must go along with it.
    EXPECT_EQ(r.header("authorization"), "Bearer tok");
  }
  EXPECT_EQ(server.request(1).target, "/moved");
}

}  // namespace
}  // namespace tovan::http
