// A shared part: included by a screen, includes none.
#pragma once
