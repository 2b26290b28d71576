#pragma once
// How the connectivity checklist shows one check, wherever it is shown (the setup's test step,
// the DNS filter settings): the state's symbol and tint, a progress indicator while it runs, and
// the outcome's words. A pure function of the check; any thread.
#include <optional>

#include <QString>

#include "Hearthwall/services/ConnectivityTester.h"
#include "Hearthwall/viewmodels/kit/ViewTint.h"

namespace hearthwall {

struct CheckRow {
  // The state's symbol; empty while it runs (a progress indicator instead).
  QString symbol;
  ViewTint tint = ViewTint::secondary;
  bool showsProgress = false;
  // passed, warning and failed only; selectable.
  std::optional<QString> message;
};

CheckRow checkRow(const ConnectivityTester::Check& check);

}  // namespace hearthwall
