// FanDriver::FanChange: how much a fan's strength changed under a speed
// controller, estimated from every reading since the change. Pure; the
// control law owns one while it answers a change.
//
// A motor that loses or gains strength scales its whole steady curve: the
// fan's curve is r * C0(d), C0 the curve learned before the change and r
// the unknown ratio. From the speed x0 it held when the change came, each
// poll k drives the rotor toward the steady speed of the duty d[k-1] it was
// given, with the lag factor a[k] of that direction (FanLag.h):
//   x[k] = r C0(d[k-1]) (1 - a[k]) + a[k] x[k-1].
// So every x[k] is linear in r, x[k] = alpha[k] r + beta[k], with
//   alpha[k] = C0(d[k-1]) (1 - a[k]) + a[k] alpha[k-1],   alpha[0] = 0,
//   beta[k]  = a[k] beta[k-1],                            beta[0]  = x0,
// and the readings y[k] = x[k] + noise give r by weighted least squares,
//   r = sum w[k] alpha[k] (y[k] - beta[k]) / sum w[k] alpha[k]^2,
// of variance 1 / sum w[k] alpha[k]^2 (w[k] the inverse variance of
// reading k). Each reading counts as much as the rotor's speed depends on r
// there: a poll that pushes the rotor toward a high duty's speed tells r
// better than the held duty's own small drift. Unlike a chain of one-poll
// estimates, (y[k] - a y[k-1]) / (1 - a), no reading's noise enters twice,
// and the model's speed now, alpha r + beta, rests on all of them.
#pragma once

namespace FanDriver {

class FanChange {
 public:
  // The change begins: the rotor held x0 under the curve C0.
  void startIs(double x0);
  // A poll: over it the duty's steady speed on C0 was steady0 and the lag
  // factor a; the reading y ends it, of inverse variance w.
  void pollIs(double steady0, double a, double y, double w);

  double ratio() const { return information_ > 0.0 ? sum_ / information_ : 1.0; }
  double information() const { return information_; }
  // The speed the model puts the rotor at now, and after one more poll.
  double speed() const { return alpha_ * ratio() + beta_; }
  double speedAfter(double steady0, double a) const { return ratio() * steady0 * (1.0 - a) + a * speed(); }

 private:
  double alpha_ = 0.0;
  double beta_ = 0.0;
  double sum_ = 0.0;          // sum w alpha (y - beta)
  double information_ = 0.0;  // sum w alpha^2
};

}  // namespace FanDriver
