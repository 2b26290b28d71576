#include "Hearthwall/app/screen/Screen.h"
