// FanDriver::LawTuning: every tuning constant of the fan law (PiLaw.h), in
// one table below, grouped by the piece of the law that uses it, each with
// its default and its one-line meaning; the relations the design needs
// between them are checked by lawTuningFault, at compile time for the
// defaults and at run time for a table given as text.
//
// Speeds are shares of the rated maximum (maxRpm) or of the speed they
// concern, as each line says; duties are in counts of the 8-bit PWM duty
// (0 to 255); lag factors are per poll period, a = exp(-period / tau).
//
// The active table is process-wide: the defaults, or the settings the
// environment variable KIVFANTUNING gives ("hold.significance=3.5,
// noise.gateSigmas=5", read once, when a law first asks), or a table a
// tool sets with lawTuningIs. A law reads it at every step, so a tool can
// try a constant without recompiling.
#pragma once
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace FanDriver {

// The table: group, constant, default, meaning. Each group's list expands
// into the members of its struct and into the entries tools list and set.
#define FANDRIVER_TUNING_NOISE(X)                                                               \
  X(initialShare, 0.005, "the jitter as a share of the speed, until learned")                   \
  X(priorReadings, 10.0, "readings the initial share counts for in the jitter's running mean")  \
  X(learningWeight, 0.02, "of one settled hold reading in the jitter's running mean, at least") \
  X(clipSigmas, 2.5, "a reading counts at most this far in learning the jitter")                \
  X(maxShareOfMax, 0.015, "the jitter at most, a share of maxRpm")                              \
  X(floorShareOfMax, 0.1, "speeds below this share of maxRpm have its jitter")                  \
  X(gateSigmas, 4.0, "a reading this far from what was expected is news")                       \
  X(minGateOfMax, 0.01, "the gate at least, a share of maxRpm")                                 \
  X(minGateCounts, 2.0, "the gate at least, in tach counts at the reading's speed")
#define FANDRIVER_TUNING_CURVE(X)                                                               \
  X(minSeparation, 12.0, "counts between two points of the curve")                              \
  X(minSlopeRatio, 0.5, "a segment's slope at least, of the rated one")                         \
  X(maxSlopeRatio, 2.0, "a segment's slope at most, of the rated one")                          \
  X(maxStallShare, 0.6, "the stall duty at most, a share of full duty")                         \
  X(maxWeight, 30.0, "readings a point counts for at most")                                     \
  X(shrinkWeight, 10.0, "readings of a point that keeps half its offset from the points' line") \
  X(minLineSpread, 12.0, "counts: the points' weighted spread of duty a line needs")            \
  X(maxChange, 0.3, "a change of the fan's strength at most, a share of its speed")             \
  X(rescaledWeight, 3.0, "readings a point rescaled by a change of strength counts for at most")
#define FANDRIVER_TUNING_LAG(X)                                                                     \
  X(pollSeconds, 2.0, "the period the lag factors are per")                                         \
  X(regularShare, 0.1, "a reading this close to a period after the last is a regular poll")         \
  X(ratedUp, 0.26, "the rated fan's factor speeding up (tau 1.5 s)")                                \
  X(ratedDown, 0.51, "the rated fan's factor slowing down (tau 3 s)")                               \
  X(fastestUp, 0.07, "the fastest fan's up (tau 0.75 s): the push assumes it until measured")       \
  X(fastestDown, 0.26, "the fastest fan's down (tau 1.5 s)")                                        \
  X(maxFactor, 0.9, "the slowest factor a measurement may give")                                    \
  X(minGapOfMax, 0.1, "a poll measures the lag only from this far off its steady speed, of maxRpm") \
  X(forgetting, 0.9, "of the older measurements' weight, per measurement")                          \
  X(mismatch, 0.2, "two measurements in a row this far from the belief replace it")
#define FANDRIVER_TUNING_MOVE(X)                                                          \
  X(maxPush, 4.0, "the push's lag gain a / (1 - a) at most")                              \
  X(maxPushUp, 2.0, "the same speeding up, where the motor drives")                       \
  X(movingWeight, 0.5, "of a reading against the model's prediction, at most")            \
  X(minMovingWeight, 0.15, "of a reading against the prediction, at least")               \
  X(levelSamples, 3.0, "readings level at about one duty that are a point of the curve")  \
  X(cycleSamples, 6.0, "readings level while the duty swings that are one too")           \
  X(levelDutySpread, 4.0, "counts the duties of level readings may spread")               \
  X(levelSigmas, 3.0, "the spread of readings that are level, in sigmas")                 \
  X(levelOfSpeed, 0.015, "the spread of level readings at least, a share of their speed") \
  X(maxCrossings, 6.0, "crossings of the target without landing that condemn the curve")
#define FANDRIVER_TUNING_HOLD(X)                                                           \
  X(band, 0.015, "of the target: an estimate within it has landed")                        \
  X(significance, 4.0, "standard errors of the mean before the integral moves a count")    \
  X(staleSignificance, 3.0, "the same while the curve is a guess the fan has just belied") \
  X(settledShare, 0.7, "of a duty change's lag, left when the hold's mean starts")         \
  X(maxSettlingSamples, 8.0, "readings the hold's mean leaves out at most")                \
  X(pointSamples, 3.0, "readings of a hold that make a point of the curve")                \
  X(maxFailedHolds, 3.0, "holds at one target the fan left that condemn the curve")
#define FANDRIVER_TUNING_CHANGE(X)                                                              \
  X(slowLag, 0.6, "a lag factor from which a change shows over several polls")                  \
  X(driftSigmas, 2.0, "a slow fan's reading this far off the hold's mean starts a drift")       \
  X(driftSamples, 4.0, "readings of a drift fitted, at most")                                   \
  X(refinements, 3.0, "polls after a change that refine its fit")                               \
  X(onsetEvidence, 8.0, "squared residuals, in variances, a later onset of a change must gain") \
  X(onsetSteps, 4.0, "moments through a poll a change's onset is tried at")
#define FANDRIVER_TUNING_STOP(X)                                                         \
  X(readingShareOfMax, 0.01, "a reading below this share of maxRpm is a standing rotor") \
  X(driveShareOfMax, 0.1, "when the duty's steady speed is above this share of maxRpm")

#define FANDRIVER_TUNING_GROUPS(G)           \
  G(Noise, noise, FANDRIVER_TUNING_NOISE)    \
  G(Curve, curve, FANDRIVER_TUNING_CURVE)    \
  G(Lag, lag, FANDRIVER_TUNING_LAG)          \
  G(Move, move, FANDRIVER_TUNING_MOVE)       \
  G(Hold, hold, FANDRIVER_TUNING_HOLD)       \
  G(Change, change, FANDRIVER_TUNING_CHANGE) \
  G(Stop, stop, FANDRIVER_TUNING_STOP)

struct LawTuning {
#define FANDRIVER_TUNING_MEMBER(name, value, meaning) double name = value;
// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are a type's and a member's names
#define FANDRIVER_TUNING_GROUP(Type, member, LIST) \
  struct Type {                                    \
    LIST(FANDRIVER_TUNING_MEMBER)                  \
  } member;
  // NOLINTEND(bugprone-macro-parentheses)
  FANDRIVER_TUNING_GROUPS(FANDRIVER_TUNING_GROUP)
#undef FANDRIVER_TUNING_GROUP
#undef FANDRIVER_TUNING_MEMBER
};

// What the fan law's arrays can hold: the tuning's counts must fit.
inline constexpr unsigned kMaxDriftSamples = 4;
inline constexpr unsigned kMaxRefinements = 3;
inline constexpr unsigned kMaxCycleSamples = 8;

// The first relation of the design that the table breaks, as a sentence,
// or null when it keeps them all.
constexpr char const* lawTuningFault(LawTuning const& t) {
  auto const share = [](double x) { return x > 0.0 && x < 1.0; };
  auto const whole = [](double x, double lo, double hi) {
    return x >= lo && x <= hi && static_cast<double>(static_cast<unsigned>(x)) == x;
  };
  if (!(t.noise.priorReadings >= 1.0)) return "noise.priorReadings: at least one reading";
  if (!(share(t.noise.initialShare) && share(t.noise.learningWeight) && share(t.noise.maxShareOfMax) &&
        share(t.noise.floorShareOfMax) && share(t.noise.minGateOfMax)))
    return "noise: shares lie between 0 and 1";
  if (!(t.noise.clipSigmas > 0.0 && t.noise.clipSigmas < t.noise.gateSigmas))
    return "noise.clipSigmas: a reading clipped for learning is one the gate would pass";
  if (!(t.noise.initialShare <= t.noise.maxShareOfMax))
    return "noise.initialShare: within noise.maxShareOfMax";
  if (!(t.noise.minGateCounts >= 0.0)) return "noise.minGateCounts: not negative";
  if (!(t.curve.minSlopeRatio > 0.0 && t.curve.minSlopeRatio < 1.0 && t.curve.maxSlopeRatio > 1.0))
    return "curve: the rated slope lies between curve.minSlopeRatio and curve.maxSlopeRatio";
  if (!(share(t.curve.maxStallShare))) return "curve.maxStallShare: a share of full duty";
  if (!(t.curve.shrinkWeight >= 1.0 && t.curve.shrinkWeight <= t.curve.maxWeight))
    return "curve.shrinkWeight: at least one reading and at most curve.maxWeight";
  if (!(t.curve.rescaledWeight >= 1.0 && t.curve.rescaledWeight <= t.curve.maxWeight))
    return "curve.rescaledWeight: at least one reading and at most curve.maxWeight";
  if (!share(t.curve.maxChange)) return "curve.maxChange: a share of the speed";
  if (!(t.curve.minSeparation > t.move.levelDutySpread))
    return "curve.minSeparation: wider than the duties of one level point (move.levelDutySpread)";
  if (!(t.lag.pollSeconds > 0.0 && share(t.lag.regularShare))) return "lag: a period, and a share of it";
  if (!(0.0 < t.lag.fastestUp && t.lag.fastestUp <= t.lag.ratedUp && t.lag.ratedUp < t.lag.maxFactor &&
        0.0 < t.lag.fastestDown && t.lag.fastestDown <= t.lag.ratedDown &&
        t.lag.ratedDown < t.lag.maxFactor && t.lag.maxFactor < 1.0))
    return "lag: 0 < fastest <= rated < maxFactor < 1, up and down";
  if (!(share(t.lag.minGapOfMax) && share(t.lag.forgetting) && t.lag.mismatch > 0.0))
    return "lag: minGapOfMax and forgetting are shares, mismatch positive";
  if (!(t.move.maxPushUp > 0.0 && t.move.maxPushUp <= t.move.maxPush &&
        t.move.maxPush <= t.lag.maxFactor / (1.0 - t.lag.maxFactor)))
    return "move: 0 < maxPushUp <= maxPush <= the slowest lag's own gain";
  if (!(t.move.minMovingWeight > 0.0 && t.move.minMovingWeight <= t.move.movingWeight &&
        t.move.movingWeight <= 1.0))
    return "move: 0 < minMovingWeight <= movingWeight <= 1";
  if (!(whole(t.move.levelSamples, 2, kMaxCycleSamples) &&
        whole(t.move.cycleSamples, t.move.levelSamples, kMaxCycleSamples)))
    return "move: 2 <= levelSamples <= cycleSamples <= 8, whole readings";
  if (!(t.move.levelDutySpread >= 0.0 && t.move.levelSigmas > 0.0 && share(t.move.levelOfSpeed)))
    return "move: level spreads are positive";
  if (!whole(t.move.maxCrossings, 2, 1000)) return "move.maxCrossings: a whole number from 2";
  if (!(share(t.hold.band) && t.hold.band < 0.02))
    return "hold.band: within the 2 % a step must settle to, with room for the duty's rounding";
  if (!(t.hold.staleSignificance > 0.0 && t.hold.staleSignificance <= t.hold.significance))
    return "hold: 0 < staleSignificance <= significance";
  if (!share(t.hold.settledShare)) return "hold.settledShare: a share of the lag";
  if (!(whole(t.hold.maxSettlingSamples, 1, 64) && whole(t.hold.pointSamples, 2, 1000) &&
        whole(t.hold.maxFailedHolds, 1, 1000)))
    return "hold: maxSettlingSamples, pointSamples and maxFailedHolds are whole numbers";
  if (!(share(t.change.slowLag) && t.change.slowLag < t.lag.maxFactor))
    return "change.slowLag: a lag factor below lag.maxFactor";
  if (!(t.change.driftSigmas > 0.0 && t.change.driftSigmas < t.noise.gateSigmas))
    return "change.driftSigmas: the drift watch sees what the gate does not";
  if (!(whole(t.change.driftSamples, 2, kMaxDriftSamples) && whole(t.change.refinements, 0, kMaxRefinements)))
    return "change: 2 <= driftSamples <= 4 and refinements <= 3, whole numbers";
  if (!(t.change.onsetEvidence >= 0.0 && whole(t.change.onsetSteps, 1, 16)))
    return "change: onsetEvidence not negative, onsetSteps a whole number from 1 to 16";
  if (!(share(t.stop.readingShareOfMax) && t.stop.readingShareOfMax < t.stop.driveShareOfMax &&
        share(t.stop.driveShareOfMax)))
    return "stop: 0 < readingShareOfMax < driveShareOfMax < 1";
  return nullptr;
}

inline constexpr LawTuning kDefaultLawTuning{};
static_assert(lawTuningFault(kDefaultLawTuning) == nullptr,
              "the default tuning keeps the design's relations");

// The table's constants in order, for tools that list or set them.
struct LawTuningEntry {
  std::string_view name;     // "group.member"
  std::string_view meaning;  // the line beside it in LawTuning
  double (*get)(LawTuning const&);
  void (*set)(LawTuning&, double);
};
extern LawTuningEntry const kLawTuningEntries[];
extern unsigned const kLawTuningEntryCount;

// The active table, and setting it. lawTuningIs throws Kiv::RangeException
// naming the relation a table breaks (and keeps the active one). A law asks
// for the table many times a step: after the first, the answer is a load.
namespace LawTuningDetail {
extern std::atomic<LawTuning const*> active;
LawTuning const& first();
}  // namespace LawTuningDetail
inline LawTuning const& lawTuning() {
  LawTuning const* t = LawTuningDetail::active.load(std::memory_order_acquire);
  return t ? *t : LawTuningDetail::first();
}
void lawTuningIs(LawTuning const& tuning);

// A table from text: lines (or, on one line, items separated by commas) of
// "name = value", "#" starting a comment, applied in order over `base`.
// Throws Kiv::RangeException naming the line and column of a line that is
// not a setting, names no constant or gives no number, and the relation a
// table that reads breaks.
LawTuning lawTuningFrom(std::string const& text, LawTuning const& base = kDefaultLawTuning);

// The table as text that lawTuningFrom reads back: every constant, its
// meaning as a comment.
std::string lawTuningText(LawTuning const& tuning);

// The constants of `tuning` that differ from `base`, as "name=value,..."
// (what KIVFANTUNING takes; empty when none differ).
std::string lawTuningSettings(LawTuning const& tuning, LawTuning const& base = kDefaultLawTuning);

// The table a tool is asked for: the defaults, then the tuning file at
// `file` (none when empty), then each "name=value" of `settings` in turn.
// Throws Kiv::RangeException naming the file (and its line and column) or
// the setting refused.
LawTuning lawTuningFor(std::string const& file, std::vector<std::string> const& settings);

}  // namespace FanDriver
