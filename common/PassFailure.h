// A pass over many elements (every fan when normal mode resumes, every LED
// block) serves them all. What one element's step throws must neither end the
// pass for the elements after it nor vanish inside the notification that
// started the pass: runReported traces it (with the element it concerns) and
// counts it as a callback error of the activity loop, which the host reports
// like any failed callback, and the pass goes on.
#pragma once
#include <string>
#include <utility>

namespace Sb820 {

// Traces "<element> failed: <what>" at level and counts the failure now being
// handled (call only from a catch block).
void reportCaughtFailure(int level, std::string const& element);

// element() names what failed; it is called only when step throws.
template <class Element, class Step>
void runReported(int level, Element&& element, Step&& step) {
  try {
    std::forward<Step>(step)();
  } catch (...) {
    reportCaughtFailure(level, std::forward<Element>(element)());
  }
}

}  // namespace Sb820
