#pragma once
// The live store queries of the screens, and the one way a view model follows the household
// store's saves: saved() after every save (or, given a context, after that context's saves alone),
// so a view model that reads records from the main context reads them again. A view model makes
// one as its child and connects saved() to what it redraws. Main thread only (the store saves
// there); the subscription ends with the object.
#include <QObject>

#include "HearthwallData/SaveSignal.h"

namespace hearthwall {

class StoreChanges : public QObject {
  Q_OBJECT

 public:
  explicit StoreChanges(QObject* parent = nullptr, const ModelContext* context = nullptr);

 signals:
  void saved();

 private:
  SaveSubscription subscription_;
};

}  // namespace hearthwall
