#pragma once
// oneTBB ends its scheduler, worker threads and all, when the last thread that used it
// exits. The module runs each extraction on a thread of its own, so without a hold
// every extraction started and stopped the workers again, a quarter of a small query's
// time. The hold keeps them from one extraction to the next, and lets them end before
// the process forks: a child has none of its parent's threads, and a oneTBB that still
// counted on them would run the child's every extraction on one thread.

namespace vantrel::core {

// Holds the workers until the process next forks, unless they are held already.
void hold_workers();

}  // namespace vantrel::core
