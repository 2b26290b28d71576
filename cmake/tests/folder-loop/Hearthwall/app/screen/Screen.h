// One screen that includes another, which includes it back through its view model.
#include "Hearthwall/app/kit/Part.h"
#include "Hearthwall/viewmodels/other/OtherViewModel.h"
