/*
 * Maps a connectivity check's state to its row: a running check has a progress indicator in place
 * of a symbol, and only finished checks carry their text as the message.
 */
#include "Hearthwall/viewmodels/filtering/ConnectivityCheckRow.h"

namespace hearthwall {

CheckRow checkRow(const ConnectivityTester::Check& check) {
  using Kind = ConnectivityTester::State::Kind;
  const QString message = QString::fromStdString(check.state.text());
  switch (check.state.kind()) {
    case Kind::pending: return {QStringLiteral("circle.dashed"), ViewTint::secondary, false, std::nullopt};
    case Kind::running: return {QString(), ViewTint::primary, true, std::nullopt};
    case Kind::passed: return {QStringLiteral("checkmark.circle.fill"), ViewTint::green, false, message};
    case Kind::warning: return {QStringLiteral("exclamationmark.triangle.fill"), ViewTint::orange, false, message};
    case Kind::failed: return {QStringLiteral("xmark.octagon.fill"), ViewTint::red, false, message};
  }
  // The switch covers each named state; this default row is only for a value outside the enum.
  return {};
}

}  // namespace hearthwall
