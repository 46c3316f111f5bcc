/*
 * Parses a list of files, in the calling thread or in pieces on the shared worker pool, and
 * returns the analyses in input order without the files that gave none.
 */
#include "tovan/code_analysis/parse_files.hpp"

#include <algorithm>
#include <optional>

#include "tovan/code_analysis/parser.hpp"
#include "worker_pool.hpp"

namespace tovan::code_analysis {

std::vector<FileAnalysis> parse_files(const std::vector<std::filesystem::path>& paths, std::size_t threads) {
  // One slot per path: pieces write to separate elements without a lock, and the input order
  // survives whichever piece ends first.
  std::vector<std::optional<FileAnalysis>> parsed(paths.size());
  if (threads == 1 || paths.size() < 2) {
    for (std::size_t i = 0; i < paths.size(); ++i) parsed[i] = parse_file(paths[i]);
  } else {
    WorkerPool& pool = WorkerPool::shared();
    const std::size_t workers = threads == 0 ? pool.size() : threads - 1;
    // Contiguous pieces, a few per thread, so that uneven files even out.
    const std::size_t pieces = std::min(paths.size(), (workers + 1) * 4);
    // Rounded up so the pieces cover the whole list. With 10 paths and 8 pieces each takes 2, and
    // pieces 5 to 7 start at or past the end and do nothing.
    const std::size_t per_piece = (paths.size() + pieces - 1) / pieces;
    pool.run(pieces, workers, [&](std::size_t piece) {
      const std::size_t begin = piece * per_piece;
      const std::size_t end = std::min(paths.size(), begin + per_piece);
      for (std::size_t i = begin; i < end; ++i) parsed[i] = parse_file(paths[i]);
    });
  }
  std::vector<FileAnalysis> out;
  out.reserve(paths.size());
  for (auto& p : parsed) {
    if (p) out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace tovan::code_analysis
