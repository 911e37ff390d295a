// The service's stop request (service_stop.h).
#include "service/service_stop.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "service/server_log.h"
#include "service/service_settings.h"

namespace {

std::atomic<bool> stopRequested{false};
// Wakes the commands held by holdLongCommandsUntilStop.
std::mutex stopMutex;
std::condition_variable stopArrived;

}  // namespace

void requestServiceStop() {
  {
    std::lock_guard<std::mutex> hold(stopMutex);
    // Set under stopMutex so that a command in checkServiceStop cannot test the flag, miss this
    // notify and then sleep forever.
    stopRequested = true;
  }
  stopArrived.notify_all();
}

bool serviceStopRequested() { return stopRequested; }

void checkServiceStop() {
  if (serviceSettings.holdLongCommandsUntilStop && !stopRequested) {
    serverLog(heldUntilStopLine);
    std::unique_lock<std::mutex> hold(stopMutex);
    // The predicate covers spurious wakeups and a stop asked for before the wait began.
    stopArrived.wait(hold, [] { return stopRequested.load(); });
  }
  // Reached after the hold too, so a held command always ends here by throwing.
  if (stopRequested) throw VexlaServiceStopping();
}
