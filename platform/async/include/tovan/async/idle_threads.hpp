#pragma once
// Ends the threads of every blocking pool (lanes included) that wait idle now, or that
// finish their job and find no other, instead of after their idle time: a long-running
// program that has gone quiet then keeps no thread that the last busy spell started.
// Each pool starts threads again as work comes.

namespace tovan::async {

void retire_idle_blocking_threads();

}  // namespace tovan::async
