/*
 * Folds each reading into running sums, so no past readings are kept; startIs clears them for a
 * new change.
 */
#include "fandriver/FanChange.h"

namespace FanDriver {

void FanChange::startIs(double x0) {
  alpha_ = 0.0;
  beta_ = x0;
  sum_ = 0.0;
  information_ = 0.0;
}

void FanChange::pollIs(double steady0, double a, double y, double w) {
  alpha_ = steady0 * (1.0 - a) + a * alpha_;
  beta_ *= a;
  sum_ += w * alpha_ * (y - beta_);
  information_ += w * alpha_ * alpha_;
}

}  // namespace FanDriver
