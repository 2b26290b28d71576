#pragma once
// The device chosen on the map or in the device list, which both screens and the inspector share.
// The main window's model is one (RootViewModel, which also opens the inspector on a choice); a
// screen is handed it as this, so it needs nothing else of the window. Main thread only.
#include <optional>

#include <QObject>

#include "base/UUID.h"

namespace hearthwall {

class DeviceSelection : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  std::optional<UUID> selectedDeviceID() const { return selectedDeviceID_; }
  // selectedDeviceChanged() on a change, nothing otherwise.
  virtual void setSelectedDeviceID(std::optional<UUID> id);

 signals:
  void selectedDeviceChanged();

 private:
  std::optional<UUID> selectedDeviceID_;
};

}  // namespace hearthwall
