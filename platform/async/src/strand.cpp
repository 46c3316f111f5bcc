#include "tovan/async/strand.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace asio = boost::asio;

namespace tovan::async {

namespace {

// Steps `ex` down to the executor its strand is made over; false when it is no strand
// of `Inner`.
template <class Inner>
bool step_beneath(Executor& ex) {
  const auto* strand = ex.target<asio::strand<Inner>>();
  if (strand == nullptr) return false;
  Executor inner = strand->get_inner_executor();
  ex = std::move(inner);
  return true;
}

}  // namespace

Executor unstranded(const Executor& ex) {
  Executor base = ex;
  while (step_beneath<Executor>(base) || step_beneath<asio::io_context::executor_type>(base)) {
  }
  return base;
}

Executor fresh_strand(const Executor& ex) { return asio::make_strand(unstranded(ex)); }

}  // namespace tovan::async
