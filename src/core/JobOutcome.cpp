/*
 * Derives the progress-bar percent and the time-left estimate from a job's step counts.
 */
#include "JobOutcome.h"

#include <algorithm>

namespace updater {

int TJobSteps::Percent() const {
  if (TotalParts <= 0) {
    return 0;
  }
  return static_cast<int>(static_cast<long double>(PartsDone) / TotalParts * 100);
}

int64_t EstimateMsLeft(const TJobSteps& steps) {
  const int64_t done = steps.SectorsErased + steps.PartsWritten;
  const int64_t left = std::max(0, steps.SectorsToWrite - steps.SectorsErased) +
                       std::max(0, steps.PartsToWrite - steps.PartsWritten);
  if (left == 0) {
    return 0;
  }
  if (done == 0 || steps.FlashMs <= 0) {
    return -1;
  }
  // Example: 10 requests done in 2000 ms with 5 left give 1000 ms.
  return left * steps.FlashMs / done;
}

}  // namespace updater
