#pragma once
// Where the inventory reads and writes the store: off the runtime's workers. Such a call
// may wait for one of the pool's connections, for the writer (which the session store's
// batches hold) or for a disk sync; on a lane of its own that wait parks one of the
// lane's few threads, never a worker the other tasks need.

#include "tovan/async/lane.hpp"

namespace tovan::provider_registry::inventory::detail {

async::Lane& store_lane();

}  // namespace tovan::provider_registry::inventory::detail
