#include "Hearthwall/viewmodels/kit/StoreChanges.h"

namespace hearthwall {

StoreChanges::StoreChanges(QObject* parent)
    : QObject(parent), subscription_(StoreSaves::subscribe([this](const SaveEvent&) { emit saved(); })) {}

}  // namespace hearthwall
