/*
 * Turns the store's save events into the Qt signal saved(), dropping other contexts' saves when
 * one is given.
 */
#include "Hearthwall/viewmodels/kit/StoreChanges.h"

namespace hearthwall {

StoreChanges::StoreChanges(QObject* parent, const ModelContext* context)
    : QObject(parent), subscription_(StoreSaves::subscribe([this, context](const SaveEvent& event) {
        if (context == nullptr || event.context == context) emit saved();
      })) {}

}  // namespace hearthwall
