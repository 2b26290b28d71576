#pragma once
// The live store queries of the screens: saved() after every save of the household store, so a
// view model that reads records from the main context reads them again. Main thread only (the
// store saves there); the subscription ends with the object.
#include <QObject>

#include "HearthwallData/SaveSignal.h"

namespace hearthwall {

class StoreChanges : public QObject {
  Q_OBJECT

 public:
  explicit StoreChanges(QObject* parent = nullptr);

 signals:
  void saved();

 private:
  SaveSubscription subscription_;
};

}  // namespace hearthwall
