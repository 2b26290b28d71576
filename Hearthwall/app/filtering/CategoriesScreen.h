#pragma once
// The categories screen ("Categories" in the sidebar): the explanation, "Refresh All Lists Now"
// with its progress, the not-running and error lines, and one grouped section per category with
// who blocks it, its built-in set, and its list's toggle, download state, daemon error and source
// address. It draws CategoriesViewModel and its sections and forwards the user's actions. A toggle
// is drawn from the stored value again at once, so a refusal of the lock leaves it where it was.
// Main thread only.
#include "Hearthwall/app/kit/GroupedForm.h"
#include "Hearthwall/viewmodels/filtering/CategoriesViewModel.h"

namespace hearthwall {

class CategoriesScreen : public kit::GroupedForm {
 public:
  // Takes the view model; the sections come on screen at once.
  explicit CategoriesScreen(CategoriesViewModel* model, QWidget* parent = nullptr);

 private:
  CategoriesViewModel* model_;
};

}  // namespace hearthwall
