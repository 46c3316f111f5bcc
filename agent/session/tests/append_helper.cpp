// A separate process that appends numbered messages to one session, so tests can run
// two writers against one database file at the same time.
// Usage: session_append_helper <data folder> <session id> <tag> <count>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tovan/session/session_storage.hpp"

int main(int argc, char** argv) {
  using namespace tovan;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <data> <session> <tag> <count>\n", argv[0]);
    return 2;
  }
  auto store = session::SessionStorage::create(argv[1]);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message.c_str());
    return 1;
  }
  const std::string tag = argv[3];
  const int count = std::atoi(argv[4]);
  for (int i = 0; i < count; ++i) {
    conversation::Message m;
    m.created = 1000;
    m.content.push_back(conversation::text_content(tag + " " + std::to_string(i)));
    if (auto r = (*store)->add_message(argv[2], m); !r) {
      std::fprintf(stderr, "append %d failed: %s\n", i, r.error().message.c_str());
      return 1;
    }
  }
  return 0;
}
