#pragma once
// Strands of their own. A strand made over another strand runs its work only in the
// turns of the one beneath it, so whatever is given a strand of a task's executor (a
// task spawned from a task, an accepted socket) would run one at a time with that task
// and with everything else made from it. These strands go over the executor beneath.

#include "tovan/async/spawn.hpp"

namespace tovan::async {

// `ex` without the strands it is made of: the executor that runs on any worker.
[[nodiscard]] Executor unstranded(const Executor& ex);

// A new strand of the executor beneath `ex`, serialised with nothing else.
[[nodiscard]] Executor fresh_strand(const Executor& ex);

}  // namespace tovan::async
