// Ingestion replies come from the network: decoding must fail cleanly on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tovan/langfuse/batch_manager.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tovan::langfuse::decode_ingestion_reply(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
