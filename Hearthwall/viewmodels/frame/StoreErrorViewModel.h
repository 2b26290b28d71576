#pragma once
// What the main window says when the household store cannot be opened: a heading, the error's
// own message (which the user can select and copy) and one way out, Quit. Nothing else of the app
// exists then. A plain value for the main thread.
#include <exception>
#include <functional>

#include <QString>

namespace hearthwall {

class StoreErrorViewModel {
 public:
  static constexpr const char* heading = "Couldn't open Hearthwall's database";
  static constexpr const char* symbol = "externaldrive.badge.exclamationmark";
  static constexpr const char* quitTitle = "Quit";
  // The panel never gets smaller than this, and is centred in whatever space it gets.
  static constexpr int minimumWidth = 500;
  static constexpr int minimumHeight = 300;

  // `terminate` asks the application to end; the Qt application's quit when none is given.
  explicit StoreErrorViewModel(std::exception_ptr error, std::function<void()> terminate = {});

  // The error's message, exactly as the store worded it.
  QString description() const;
  void quit() const;

 private:
  std::exception_ptr error_;
  std::function<void()> terminate_;
};

}  // namespace hearthwall
