#include "Hearthwall/viewmodels/kit/ObservedValue.h"

namespace hearthwall {

ValueSignal::ValueSignal(QObject* parent) : QObject(parent) {}

// Out of line so moc's table has a home; the observation ends here.
ValueSignal::~ValueSignal() = default;

}  // namespace hearthwall
