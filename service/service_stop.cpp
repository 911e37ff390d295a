// The service's stop request (service_stop.h).
#include "service/service_stop.h"

#include <atomic>

namespace {

std::atomic<bool> stopRequested{false};

}  // namespace

void requestServiceStop() { stopRequested = true; }

bool serviceStopRequested() { return stopRequested; }

void checkServiceStop() {
  if (stopRequested) throw VexlaServiceStopping();
}
