#pragma once
// Secure random bytes from the kernel's random source.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tovan/os/error.hpp"

namespace tovan::os {

// Fills `out` with random bytes (getrandom, waiting for the pool to be seeded once).
[[nodiscard]] Result<> fill_random(std::span<std::uint8_t> out);
[[nodiscard]] Result<std::vector<std::uint8_t>> random_bytes(std::size_t count);

// A random UUID (version 4, RFC 9562 variant) as 36 lower-case characters, 8-4-4-4-12.
// The kernel's random source does not fail on a working system; if it does, the
// process stops rather than hand out a predictable identifier.
[[nodiscard]] std::string uuid_v4();

// The text form of 16 bytes with the version and variant bits of a v4 UUID set.
[[nodiscard]] std::string uuid_v4_from_bytes(std::span<const std::uint8_t, 16> bytes);

// A time-ordered UUID (version 7): 48 bits of Unix time in milliseconds, then random
// bits; same text form as uuid_v4(). Stops the process like uuid_v4() does.
[[nodiscard]] std::string uuid_v7();
// The text form of a v7 UUID for that time and 16 bytes (the first six are replaced by
// the time, the version and variant bits are set).
[[nodiscard]] std::string uuid_v7_from_parts(std::uint64_t unix_ms, std::span<const std::uint8_t, 16> bytes);

}  // namespace tovan::os
