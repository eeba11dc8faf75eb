/*
 * Matches armed rules against a call in the order they were added and charges the hit to the first
 * that picks it. A dropped echo is handled apart: one query asks whether it is wanted, and the
 * rule is charged only when the caller reports the drop.
 */
#include "sim/fault_plan.h"

namespace kx::sim {

bool FaultPlan::Picks(const Armed& armed, const CallTraits& call) {
  const FaultMatch& m = armed.rule.match;
  if (m.callIndex && *m.callIndex != call.index) return false;
  if (m.cdbOpcode && m.cdbOpcode != call.cdbOpcode) return false;
  if (m.ataCommand && m.ataCommand != call.ataCommand) return false;
  if (m.subOpcode && m.subOpcode != call.subOpcode) return false;
  if (m.flashPage && m.flashPage != call.flashPage) return false;
  return true;
}

// Erasing shifts the later rules down, so a caller must copy what it needs beforehand and stop its
// loop afterwards, as both do.
void FaultPlan::UseUp(size_t index) {
  Armed& armed = rules_[index];
  if (armed.rule.times != 0 && ++armed.used >= armed.rule.times)
    rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::optional<FaultRule> FaultPlan::Take(const CallTraits& call) {
  for (size_t i = 0; i < rules_.size(); ++i) {
    if (rules_[i].rule.kind == FaultKind::MissingEcho || !Picks(rules_[i], call)) continue;
    FaultRule hit = rules_[i].rule;
    UseUp(i);
    return hit;
  }
  return std::nullopt;
}

bool FaultPlan::WantsMissingEcho(const CallTraits& call) const {
  for (const auto& armed : rules_)
    if (armed.rule.kind == FaultKind::MissingEcho && Picks(armed, call)) return true;
  return false;
}

void FaultPlan::EchoDropped(const CallTraits& call) {
  for (size_t i = 0; i < rules_.size(); ++i) {
    if (rules_[i].rule.kind == FaultKind::MissingEcho && Picks(rules_[i], call)) {
      UseUp(i);
      return;
    }
  }
}

}  // namespace kx::sim
