#include "tovan/config/signup.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "tovan/base/percent_encoding.hpp"
#include "tovan/os/random.hpp"

namespace tovan::config {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::string signup_code_verifier(std::size_t length) {
  std::string out;
  out.reserve(length);
  // Bytes of 248 and above are dropped so that every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::array<std::uint8_t, 256> buf{};
  while (out.size() < length) {
    if (auto r = os::fill_random(buf); !r) {
      // A verifier from a broken random source would be guessable; nothing may go on.
      std::fputs("Failed to read the system random source\n", stderr);
      std::abort();
    }
    for (std::uint8_t b : buf) {
      if (b < kLimit && out.size() < length) out += kAlphabet[b % kAlphabet.size()];
    }
  }
  return out;
}

std::string signup_url(std::string_view code_challenge, std::uint16_t port) {
  std::string callback = fmt::format("http://localhost:{}", port);
  return fmt::format("{}?callback={}&code_challenge={}", kSignupPage, base::percent_encode(callback),
                     base::percent_encode(code_challenge));
}

}  // namespace tovan::config
