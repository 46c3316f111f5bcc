/*
 * Turns a JSON node into file-read parameters: path is required, line and limit are optional
 * unsigned 32-bit numbers, and finish yields the struct or an error.
 */
#include "tovan/developer/file_read.hpp"

#include <tovan/json/object_reader.hpp>

namespace tovan::developer {

json::Result<FileReadParams> FileReadParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct FileReadParams");
  FileReadParams out;
  out.path = r.required<std::string>("path");
  out.line = r.optional<std::uint32_t>("line");
  out.limit = r.optional<std::uint32_t>("limit");
  return r.finish(std::move(out));
}

}  // namespace tovan::developer
