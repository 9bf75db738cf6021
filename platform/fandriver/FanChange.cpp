#include "fandriver/FanChange.h"

namespace FanDriver {

void FanChange::startIs(double x0) {
  alpha_ = 0.0;
  beta_ = x0;
  sum_ = 0.0;
  information_ = 0.0;
}

void FanChange::rebase(double steady0) {
  // alpha is linear in the curve's speeds, beta does not depend on them.
  alpha_ *= steady0;
  sum_ *= steady0;
  information_ *= steady0 * steady0;
}

void FanChange::pollIs(double steady0, double a) {
  alpha_ = steady0 * (1.0 - a) + a * alpha_;
  beta_ *= a;
}

void FanChange::pollIs(double steady0, double a, double y, double w) {
  pollIs(steady0, a);
  sum_ += w * alpha_ * (y - beta_);
  information_ += w * alpha_ * alpha_;
}

}  // namespace FanDriver
