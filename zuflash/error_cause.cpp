#include "zuflash/error_cause.h"

#include "lowlevel/errors.h"

std::string error_cause_line() {
  const char* step = last_error_refusedStep();
  if (step == nullptr) return {};
  return std::string("Cause: the target's debug port refused an access during ") + step;
}
