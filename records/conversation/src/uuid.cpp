/*
 * Makes a random version 4 UUID as lowercase text, ending the process if the system can't supply
 * random bytes.
 */
#include "uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tovan::conversation::detail {

std::string uuid_v4() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the loop continues from what has arrived.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // No identifier is made up from a weaker source.
      std::fprintf(stderr, "could not retrieve random bytes for uuid: %s\n", std::strerror(errno));
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  // Sets the version and variant bits: 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out += '-';
    }
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace tovan::conversation::detail
