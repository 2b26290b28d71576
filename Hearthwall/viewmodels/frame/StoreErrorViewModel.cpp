/*
 * Holds the store's failure, turns it into text on request and passes Quit on to the given action.
 */
#include "Hearthwall/viewmodels/frame/StoreErrorViewModel.h"

#include <QCoreApplication>

#include "Hearthwall/services/Outcome.h"

namespace hearthwall {

StoreErrorViewModel::StoreErrorViewModel(std::exception_ptr error, std::function<void()> terminate)
    : error_(std::move(error)), terminate_(std::move(terminate)) {
  // Calling an empty std::function throws, so this default lets quit() call it unchecked.
  if (!terminate_) terminate_ = [] { QCoreApplication::quit(); };
}

QString StoreErrorViewModel::description() const { return QString::fromStdString(describe(error_)); }

void StoreErrorViewModel::quit() const { terminate_(); }

}  // namespace hearthwall
