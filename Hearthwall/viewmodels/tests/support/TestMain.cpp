// View models are tested under a QCoreApplication: they use QtCore alone.
#include <QCoreApplication>

#include "testing/QtTests.h"

int main(int argc, char** argv) { return hearthwall::runQtTests<QCoreApplication>(argc, argv); }
