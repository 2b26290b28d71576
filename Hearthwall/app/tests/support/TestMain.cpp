// Widget tests run under a QApplication on the offscreen platform.
#include <QApplication>

#include "testing/QtTests.h"

int main(int argc, char** argv) { return hearthwall::runQtTests<QApplication>(argc, argv); }
