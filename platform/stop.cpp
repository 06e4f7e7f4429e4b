/*
 * One atomic flag carries the request between threads; the release store pairs with the acquire
 * load.
 */
#include "platform/stop.h"

#include <atomic>

namespace qv {

namespace {
std::atomic<bool> g_stop{false};
}

void requestStop() { g_stop.store(true, std::memory_order_release); }
bool stopRequested() { return g_stop.load(std::memory_order_acquire); }
void clearStop() { g_stop.store(false, std::memory_order_release); }

}  // namespace qv
