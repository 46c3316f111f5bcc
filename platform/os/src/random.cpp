/*
 * Fills buffers from the kernel's random source and formats UUIDs. The functions that take bytes
 * as input are deterministic; uuid_v4 and uuid_v7 feed them fresh random bytes, the latter with
 * the clock as well. A failed read is returned as an error by the byte functions, but ends the
 * process in those two, which return a plain string.
 */
#include "tovan/os/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>

#include "tovan/base/try.hpp"

namespace tovan::os {

Result<> fill_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail_errno("Failed to read random bytes");
    }
    // getrandom may deliver fewer bytes than asked, so the span shrinks to what is still unfilled.
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  TOVAN_TRY_VOID(fill_random(out));
  return out;
}

namespace {

std::string uuid_text(const std::array<std::uint8_t, 16>& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in
    // total.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out.push_back('-');
    }
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

std::array<std::uint8_t, 16> random_uuid_bytes() {
  std::array<std::uint8_t, 16> b;
  if (auto r = fill_random(b); !r) {
    std::fprintf(stderr, "%s\n", r.error().display().c_str());
    std::abort();
  }
  return b;
}

}  // namespace

std::string uuid_v4_from_bytes(std::span<const std::uint8_t, 16> in) {
  std::array<std::uint8_t, 16> b;
  std::copy(in.begin(), in.end(), b.begin());
  // The fixed bits replace random ones: a byte of 0xff becomes 0x4f here and 0xbf below.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // variant 10xx
  return uuid_text(b);
}

std::string uuid_v7_from_parts(std::uint64_t unix_ms, std::span<const std::uint8_t, 16> in) {
  std::array<std::uint8_t, 16> b;
  std::copy(in.begin(), in.end(), b.begin());
  for (int i = 0; i < 6; ++i) {
    // The low 48 bits of the time go in highest byte first, so UUIDs of later milliseconds sort
    // after earlier ones as text. 0x0123456789ab gives a UUID that starts with 01234567-89ab.
    b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(unix_ms >> (8 * (5 - i)));
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x70);  // version 7
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // variant 10xx
  return uuid_text(b);
}

std::string uuid_v7() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return uuid_v7_from_parts(static_cast<std::uint64_t>(ms), random_uuid_bytes());
}

std::string uuid_v4() { return uuid_v4_from_bytes(random_uuid_bytes()); }

}  // namespace tovan::os
