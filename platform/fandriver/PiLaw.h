// FanDriver::PiLaw: the control law of a fan speed controller, one step per
// tachometer sample. Pure: the caller passes the gains and the speeds each
// step; the law keeps what it has learned of the fan (its steady curve,
// FanCurve.h, and its lag, FanLag.h) and the state of its two modes. The
// speed controller entity owns one and runs it from its tach handler.
//
// Units: speeds in rpm, the output is the 8-bit PWM duty in counts (0 off,
// 255 always on). Poll k reads the speed y[k]; the duty d[k] it returns is
// applied until poll k+1. Between polls the rotor follows the duty's steady
// speed as a first-order lag (FanLag.h):
//   y[k+1] = S(d[k]) + a * (y[k] - S(d[k])),   S the fan's steady curve.
//
// Moving (after a new target, or when the fan changed under a held duty):
// the law asks for the speed that brings the rotor to the target r at the
// next poll (dead-beat), from its estimate x of the speed now,
//   want = r + p * (r - x) * min(a / (1 - a), cap),  a = aUp, cap = kMaxPushUp if r > x
//                                                    a = aDown, cap = kMaxPush otherwise
//   d    = round(clamp(S^-1(want), minPwm, maxPwm))        (minPwm when want <= 0)
// so a step starts at the duty the target needs plus the push that
// overcomes the lag, and lands in one poll when the learned fan is the real
// one; a large step saturates (full duty or none) until the rotor is close.
// The push is bounded: for a very slow fan a / (1 - a) grows without limit,
// and on a curve still wrong such a gain makes the move hunt. Up it is
// bounded harder: a fan three times slower than rated has aUp = 0.64, a
// push of 1.8, and one noisy measurement of a slow lag taken for 0.8 would
// push 4 and overshoot a step by a quarter of the target; down a slow fan
// needs the larger push (aDown = 0.8), and undershooting there only costs
// the rotor a poll more of climbing back. Until the lag
// that way has been measured, a is at most that of the fastest fan the law
// is made for (kFastestUp, kFastestDown): a fan twice as fast as rated,
// pushed as hard as a rated one, overshoots a step up by a fifth of it and
// hunts about the target; a slow one given the small push only takes a poll
// more. A step down whose rated push cuts the duty to nothing keeps it: the
// rotor then coasts toward 0, which measures the lag down.
// Once the curve has two points, the estimate x blends the model's
// prediction with the reading,
//   x = pred + w * (y - pred),  pred = S(d[k-1]) + a (x[k-1] - S(d[k-1]))
//   w = clamp(kMovingWeight * (kHoldBand * r / sigma)^2, kMinMovingWeight, kMovingWeight)
// and takes the reading alone when the two differ by more than the noise
// gate (the model is wrong there: the reading is all one has). Blending
// keeps one noisy reading from reaching the duty in full, the more so the
// slower the fan (the push grows with the lag) and the noisier the reading
// against the band the law must land in.
//
// Holding (once the estimate is within kHoldBand of the target: the fan has
// answered the new target): the duty is the curve's for the target,
// S^-1(r), with no push (what is left of the lag decays within the band),
// and the speed is averaged over every poll since the duty last changed.
// Only when that mean lies off the target by more than what the duty can
// resolve, half a count on the learned curve, and by more than kSignificance
// standard errors of the mean (sigma / sqrt(n): the longer the hold, the
// finer the correction it dares; kStaleSignificance while the fan has
// changed and not been seen steady since, the curve being a guess then),
// does the integral move the duty, by
// trunc(i * error / slope) counts (at least one): whole counts toward the
// target, never past it. The integral only runs here, where the fan has
// answered, within pband percent of maxRpm, and is bounded to
// compensationLimit counts either side; a correction that would leave the
// output limits is not taken (anti-windup). The samples just after a change
// are left out of the mean while the rotor is still on its way: n of them,
// the fewest with a^n <= kSettledShare (at least 1, at most 8; 1 on the
// rated fan, 2 on a fan three times slower slowing down), so that a slow
// fan's approach is not taken for an error of the duty and corrected past
// the target, while a real error is still corrected within a few polls.
// Why: an 8-bit duty can hold a fan only to the nearest count, so one count
// of dither is the least a law that chases the last count must show (at
// 3000 rpm a count is about 1.5 % of the speed); a law that chases it from
// noisy readings alternates between two counts for ever. The mean with its
// growing confidence converges instead: a noise-free fan is held at one
// duty with an error of at most half a count, and a noisy one moves a count
// only when the readings say so for sure.
//
// The noise gate is kGateSigmas sigma, at least kMinGate of maxRpm and
// kMinGateOfSpeed of the reading (two tach counts: a count is 1/count of the
// speed, 1.5 % at full speed, and noise alone flips it). Two readings of a
// hold beyond it on one side, or one beyond twice it, are the fan changing
// under a held duty (it lost or gained strength, something blocks it). A
// motor that changed scales its whole curve (FanCurve::changeIs), by a
// ratio the readings since the change tell by least squares (FanChange.h):
// from the hold's mean y0 the rotor heads for the held duty's new steady
// speed S, y1 = S (1 - a) + a y0, y2 = S (1 - a^2) + a^2 y0, and S is
// their fit, of variance sigma^2 / (c1^2 + c2^2), c1 = 1 - a, c2 = 1 - a^2
// (a the fastest plausible while the lag is unmeasured: the change implied
// is then the smallest, and a second look finishes a rescale that fell
// short, where one too large holds the fan past its target). A change
// comes at any moment, not just after a poll: one that came within the
// poll of reading k shows, at that reading, only the share of the lag the
// rest of the poll leaves (a^f for a share f of the poll). So the fit is
// tried with every onset k of the readings (those before it lie about y0)
// and the shares f of 1, 3/4, 1/2 and 1/4, and kept from the onset whose
// readings leave the least squared residuals, in their inverse variances,
// unless another leaves kOnsetEvidence less: one reading fits any onset,
// and the first tried (the change just after the hold's last reading, the
// smallest change the readings allow) stands until the readings belie it.
// A slow fan (a of kSlowChange or more) drifts off the band over several
// polls and the change may have come polls before the first reading off:
// without the drift watch's readings (below), the last reading from the one
// before it tells S whenever the change came (that start's noise counted as
// the reading's). The curve is rescaled after the hold's own readings have
// been kept as a point, and the law moves again from the fit's speed now,
// so such a change is answered at the next poll instead of by a slow
// integral. For up to kChangeRefinements polls after, moving or holding,
// each reading joins the fit, which is made again over all of them: the
// rotor's path since the change is linear in the ratio whatever the duties
// given since, so every reading weighs by how much the speed depends on the
// ratio there (most after the push that answered the change), none enters
// twice, and the fit's speed now, not a blend of the reading, is the
// estimate the law moves from. A hold begun on it starts again at once at
// the duty the target needs when that moves by a count. A reading that the
// refitted speed misses by more than the noise gate, which no moment of
// the change explains, ends the refinement: the fan changed again, and the
// reading takes over (the prediction of the fit before the reading is no
// test of it: one reading fits every moment of a change, and the next
// tells which).
// A slow fan (a of kSlowChange or more, measured that way) shows a change
// over several polls: the first poll after it sees 1 - a of it (a fifth of
// a 15 % loss on a fan three times slower, 3 %: within the gate at 30 %,
// where the gate's floor of a hundredth of maxRpm is 3.3 % of the speed).
// Two readings in a row beyond kDriftSigmas sigma on one side of the
// hold's mean y0, the second the further off, are the rotor on its way to
// a new steady speed if their fit along the lag from the first of them,
//   S = sum c_j (y_j - a^j y0) / sum c_j^2,  c_j = 1 - a^j,  j = 1..n (n <= kDriftSamples),
// of variance sigma^2 / sum c_j^2 (the smallest change they allow), lies
// off y0 by more than the gate and kGateSigmas of its own noise: the fan
// changed, a poll or more before two readings leave the gate, and the law
// rescales the curve to the fit over every onset (above: the first reading
// of a drift is often only a tach count off the mean and the change a poll
// later, which fitted from the first halves the change) and moves with the
// full push of a step. The first reading of such a drift holds
// the integral back for that poll: a count taken on it would restart the
// hold's settling, and with it the drift watch, and leave the change to
// the gate, polls later. The same fit replaces the last two
// readings' estimate when the gate catches a slow fan's change first: that
// one amplified the readings' noise by (1 + a^2)^(1/2) / (1 - a), 6.4 at
// a = 0.8, the fit by (sum c_j^2)^(-1/2), 2.4 with two readings.
// Where the curve
// has not measured the held duty (a hold on the rating, or on a line
// through one point), the fan has not changed: the guess was wrong, and the
// implied speed is a new point instead.
//
// Learning the curve: a hold's readings become a point (held duty, mean
// speed, weighted by their number) when the hold ends; while moving, three
// readings in a row within kLevelSigmas sigma (and kLevelOfSpeed of the
// speed) of each other, after duties within kLevelDutySpread counts, are
// the fan answering those duties, when the drift D a poll they still show
// leaves D a / (1 - a) to go within the same tolerance (a the slowest lag,
// FanLag::kMaxFactor, until the lag that way is measured: a slow fan
// creeping toward its speed looks level long before it gets there): their
// means are a point; so are the means
// of kCycleSamples readings that stay level while the duty swings (the law
// hunting around a point its curve has wrong). Such a point far (beyond
// the noise gate) from a curve that has measured its duty is the fan that
// changed there: it replaces the points near it (FanCurve::correctionIs),
// which a plain point beside better-weighted ones would not. Two such
// points in a row at one duty (within a count), off the target beyond the
// band and the gate, are the law stuck: it asks for that duty poll after
// poll because the fan changed more than it saw (a change within a poll
// taken for a smaller one), and a point of three readings among heavier
// ones keeps only a share of its offset from their line; the whole curve
// is scaled to it first (FanCurve::changeIs), as a changed motor scales it. A duty held at
// an output limit teaches nothing (a fan held back at full duty by an
// obstruction would teach a curve the free fan does not have), unless the
// fan runs faster than the target at full duty: nothing holds it back then.
// Learning the lag: every poll whose start lay far from the steady speed of
// its duty measures it (FanLag.h), when that steady speed is known: no duty
// at all (the rotor coasts toward 0), or a duty the curve has seen around
// it, and not while the fan has changed and not been seen steady since;
// elsewhere two polls in a row, above the stall, measure it from the
// readings and the curve's slope alone (FanLag::pollsIs).
// Starting over: a law that crosses the target kMaxCrossings times while
// moving without landing, or whose holds at one target fail
// kMaxFailedHolds times, believes a curve that no point or rescale repairs
// (a fan met while it was still spinning up teaches such curves): it goes
// back to the rated curve and learns again; the lag stays.
// Sigma, the tach noise, is learned from the readings of holds as a share
// of the speed (a tach measures a period, and its jitter is a share of it:
// the noise in rpm grows with the speed), jitter(y) = share * max(y, maxRpm / 10),
// bounded to kMaxNoise of maxRpm, so that a drifting fan cannot widen its
// own gate. Learned in rpm, the noise seen at full speed would make a hold
// at 30 % wait for three times the readings it needs before correcting.
// On top comes the rounding of the tach count (tachConstantIs: a reading
// is K / count, so a count is worth q = y^2 / K at y, 1.5 % at full speed
// and 0.13 % at 30 % on the rated tach), sigma^2 = jitter^2 + q^2 / 12, and
// the share is learned with q^2 / 12 taken out: at full speed the rounding
// is most of the noise, and a hold there that ignored it corrected the
// duty by 5 counts on two readings a count apart.
//
// What 2 s polls cannot do, and why (the family of fans the law is made
// for: full-speed gain 0.85-1.15, stall 10-25 %, lags x0.5-x3 of the rated
// 1.5 s up and 3 s down, tach noise x1-x3 of 0.3 %):
// - A large step on a slow fan: no duty moves the rotor faster than full
//   duty or none. A fan three times slower (a = 0.64 up, 0.8 down) needs 8
//   polls from 30 % to its full speed at full duty (7000 rpm * 0.64^8 is
//   within 2 %) and 6 to coast from full speed to 30 % (0.8^6 = 0.26); the
//   law takes those, and lands the last poll.
// - A 15 % change of the fan within 3 polls at three times the noise, or
//   on a fan three times slower, every time: from the third poll on the
//   speed follows the duty set at the second, which rests on at most two
//   readings after the change. On a rated fan the first sees half of a
//   loss (c1 = 0.49) and the second, after the push that answered it, a
//   speed that depends on the ratio about 1.2 times as much as the speed
//   itself: their fit knows the new speed to 0.75 sigma, 0.7 % of it at
//   three times the noise (0.9 %), against about 1.3 % of band left once
//   the duty is rounded to a count (1.1-1.7 % of the speed at 30 %). So
//   one hold in ten to twenty-five misses: on fans no slower than rated,
//   three times noisier, 905 losses of 960 and 1044 gains of 1080 (20
//   seeds, 30, 50 and 80 %) are back within 3 polls, and since a hold
//   re-lands as its fit firms up, the rest within 5 (7 after a gain). At
//   the rated noise that fit's error is a quarter of the band: every run is
//   back within 3 polls.
// - The fewest polls after a 15 % change, at full push from the poll that
//   tells it: on fans no slower than rated the first poll after it shows
//   half the change or more, 2 polls (one to see, one to move); on a fan
//   three times slower two readings are needed (the first shows a fifth of
//   a loss, a third of a gain: 3 % of a loss at 30 %, within the gate),
//   then one poll at full duty (a loss: the rotor, 5.8 % short at 30 %,
//   gains 36 % of the way to the full-duty speed in a poll) or none (a
//   gain: it coasts 20 % of its speed in a poll) lands it: 3 polls. The
//   two readings' fit knows the new speed only to 2.4 sigma, 1.1 % of it
//   at 80 % (where a tach count is 1.2 % of it), and the push amplifies
//   it: of quiet slow fans 468 losses of 480 and every gain are back within
//   3 polls, the rest within 5. Three times noisier that noise (2.2 % of
//   the speed) is the band itself, and the change must be larger against
//   it before it is told: 182 losses of 480 and 482 gains of 540 are back
//   within 3, the rest within about 20 polls, brought back by the hold's
//   integral, which waits for its mean to be sure.
// - A change late in a poll: the next reading shows only a share of it,
//   which one reading cannot tell from a smaller change, and the second
//   reading tells its moment. Counted from the first reading after it, of
//   quiet fans no slower than rated 2036 runs of 2040 are back within 3
//   polls when it came 0.3 of a poll after a poll, 2026 when 0.7 (all
//   within 4); of slow quiet fans 1006 and 861 of 1020 (within 9: a slow
//   fan's first reading shows so little of a late change that the drift
//   watch, not the gate, sees it a poll later).
//
// A target of 0 or less gives minPwm. A maxRpm that is not positive cannot
// be regulated against: the result is maxPwm (full cooling).
#pragma once
#include <array>
#include <limits>

#include "fandriver/FanChange.h"
#include "fandriver/FanCurve.h"
#include "fandriver/FanLag.h"
#include "kiv/Types.h"

namespace FanDriver {

class PiLaw {
 public:
  struct Gains {
    double p = 1.0;                   // share of the dead-beat push applied while moving
    double i = 1.0;                   // share of a hold's mean error the integral corrects at once
    double pband = 20.0;              // percent of maxRpm: the integral runs only within it
    double compensationLimit = 64.0;  // duty counts either side
    double minPwm = 0.0;              // duty counts
    double maxPwm = 255.0;            // duty counts
    double stallPwm = 38.0;           // the rated curve's stall duty, counts (15 %)
  };

  static constexpr double kFullScale = 255.0;
  static constexpr double kMovingWeight = 0.5;
  static constexpr double kMinMovingWeight = 0.15;
  static constexpr double kHoldBand = 0.015;         // of the target
  static constexpr double kSignificance = 4.0;       // standard errors
  static constexpr double kStaleSignificance = 3.0;  // the same, on a curve the fan has just belied
  static constexpr double kSlowChange = 0.6;  // lag factor from which a change shows over several polls
  static constexpr double kGateSigmas = 4.0;
  static constexpr double kMinGate = 0.01;         // of maxRpm
  static constexpr double kMinGateOfSpeed = 0.03;  // of the reading
  static constexpr double kInitialNoise = 0.005;   // of the speed, until learned
  static constexpr double kNoiseWeight = 0.05;
  static constexpr double kNoiseClip = 2.5;          // sigmas: a reading's most in learning the noise
  static constexpr double kNoiseClipShare = 0.9776;  // E[min(Z^2, 2.5^2)], Z standard normal
  static constexpr double kMaxNoise = 0.015;         // of maxRpm, sigma at most
  static constexpr unsigned kPointSamples = 3;
  static constexpr unsigned kCycleSamples = 6;
  static constexpr unsigned kMaxCrossings = 6;    // of the target while moving, before the curve is reset
  static constexpr unsigned kMaxFailedHolds = 3;  // holds left by a change, at one target, before the same
  static constexpr double kMaxPush = 4.0;         // a / (1 - a) at most: a = 0.8
  static constexpr double kMaxPushUp = 2.0;       // the same up, a = 0.67: the motor drives
  // The lag factors of a fan twice as fast as rated (tau 0.75 s up, 1.5 s
  // down at a 2 s poll): what the law assumes where the lag is unmeasured
  // and a slower guess would overshoot.
  static constexpr double kFastestUp = 0.07;
  static constexpr double kFastestDown = 0.26;
  static constexpr double kSettledShare = 0.7;  // of a duty change's lag, left when a hold's mean starts
  static constexpr unsigned kChangeRefinements =
      3;                                           // polls after a change of the fan that refine its rescale
  static constexpr double kDriftSigmas = 2.0;      // a reading of a slow fan's drift: this far off the mean
  static constexpr unsigned kDriftSamples = 4;     // readings of a drift fitted, at most
  static constexpr double kOnsetEvidence = 8.0;    // squared residuals, in variances: another onset's gain
  static constexpr double kLevelDutySpread = 4.0;  // counts
  static constexpr double kLevelSigmas = 3.0;      // spread of readings that are level
  static constexpr double kLevelOfSpeed = 0.015;   // of the reading, at least (a tach count)

  // One step: the duty to apply until the next sample.
  U32 step(Gains const& gains, double targetRpm, double measuredRpm, double maxRpm);
  // The sensor's counts: a reading is rpmTimesCount / count, so a count is
  // worth rpm^2 / rpmTimesCount at rpm (0: no counts). Kept across reset().
  void tachConstantIs(double rpmTimesCount) { tachConstant_ = rpmTimesCount > 0.0 ? rpmTimesCount : 0.0; }
  // Forgets everything learned and the state (after a change of the fan's
  // rated maximum, or after running open loop).
  void reset();

  double integral() const { return integral_; }  // duty counts, of the current hold
  bool holding() const { return holding_; }

 private:
  double moving(Gains const& g, double targetRpm, double measuredRpm, double maxRpm);
  // Returns false when the fan changed under the held duty (moving again).
  bool hold(Gains const& g, double targetRpm, double measuredRpm, double maxRpm, double lo, double hi);
  void holdIs(double duty, double estimate);
  // The fan changed under the held duty: the curve rescaled to the steady
  // speed the readings imply there, and the law moving again.
  struct ChangeReadings;
  void fanChangedIs(ChangeReadings const& readings);
  // A reading of a hold, for the drift of a slow fan away from its mean.
  void driftSampleIs(double innovation, double sigma);
  // A slow fan's drift and its fit, whose ratio is the steady speed it
  // implies for the held duty; false without a drift, or (gate not
  // negative) when that lies within the gate and its noise of the mean.
  bool driftIs(double gate, double sigma, ChangeReadings& drift) const;
  // The fit of the readings since a change of the fan, over the moments
  // within their polls it may have come at (or only just after the hold's
  // last reading).
  static FanChange changeFit(ChangeReadings const& readings, bool anyOnset = true);
  // The readings after a change of the duty that the hold's mean leaves out.
  unsigned settlingSamples(bool rising) const;
  // What the hold has seen, as a point of the curve (when it has enough).
  void holdPointIs();
  // The polls after a change of the fan refine the rescale it made.
  void refineChange(double measuredRpm, double maxRpm);
  // A hold after such a change moves to the duty the refined fit gives the
  // target (true), or goes on (false).
  bool relanded(double targetRpm, double lo, double hi);
  void levelSampleIs(double targetRpm, double measuredRpm, double maxRpm, double lo, double hi);
  void levelPointIs(double duty, double rpm, double weight, double measuredRpm, double maxRpm, bool stuck);
  void huntSampleIs(double targetRpm, double measuredRpm);
  // The tach noise (one standard deviation) at a speed: its jitter and
  // its count's rounding together.
  double sigmaAt(double rpm, double maxRpm) const;
  // The variance of a reading's rounding to a whole count at a speed.
  double roundingVariance(double rpm) const;

  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

  FanCurve curve_;
  FanLag lag_;
  double tachConstant_ = 0.0;   // rpm times count; 0 without counts
  double noise_ = kNaN;         // the tach noise, as a share of the speed
  double previousRpm_ = kNaN;   // the last reading
  double previousDuty_ = kNaN;  // the duty applied since the last reading
  double olderRpm_ = kNaN;      // the reading before the last
  double olderDuty_ = kNaN;     // the duty applied between those two
  double previousTarget_ = kNaN;
  double estimate_ = kNaN;  // the speed now, moving; the hold's mean, holding
  bool holding_ = false;
  // The fan changed under a held duty and has not been seen steady since:
  // the curve is a guess, so the lag is not measured against it.
  bool curveStale_ = false;
  // A change of the fan being answered: the readings since the hold's
  // mean it left, each with the steady speed of the duty over its poll (on
  // the curve before the change, as a share of the held duty's) and the
  // lag factor that way, and their fit; the curve before, and the duty
  // held then.
  static constexpr unsigned kChangeReadings = kDriftSamples + kChangeRefinements;
  struct ChangeReadings {
    struct Poll {
      double y = 0.0, steady = 0.0, a = 0.0, w = 0.0;  // w: the reading's inverse variance
    };
    double start = 0.0;  // the hold's mean
    std::array<Poll, kChangeReadings> polls{};
    unsigned count = 0;
    FanChange fit;
  };
  ChangeReadings change_;
  FanCurve changeBase_;
  double changeHeld_ = 0.0;  // the held duty's speed on it
  double changeDuty_ = 0.0;
  unsigned refinementsLeft_ = 0;  // polls that may still refine it
  bool fitted_ = false;           // this poll's estimate is the fit's
  int huntSide_ = 0;              // the side of the target the last reading outside the band lay on
  unsigned crossings_ = 0;
  unsigned stuckPoints_ = 0;  // level points in a row at one duty, off the target
  unsigned failedHolds_ = 0;
  int offSide_ = 0;
  // The readings of a hold drifting away from its mean on one side, and
  // that mean.
  std::array<double, kDriftSamples> drift_{};
  unsigned driftSamples_ = 0;
  int driftSide_ = 0;
  double driftBase_ = 0.0;  // the side of the target the last reading strayed to, 0 if none
  double holdDuty_ = 0.0;
  double holdSum_ = 0.0;
  unsigned holdSamples_ = 0;
  unsigned skipSamples_ = 0;  // readings of the hold still left out of its mean
  double integral_ = 0.0;
  // The last readings while moving, with the duty each followed: a point
  // of the curve once they level off.
  std::array<FanCurve::Point, kCycleSamples> level_{};
  unsigned levelSamples_ = 0;
};

}  // namespace FanDriver
