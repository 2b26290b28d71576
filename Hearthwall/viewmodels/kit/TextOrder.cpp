/*
 * Composes text through QString, so both spellings of an accented letter compare equal.
 */
#include "Hearthwall/viewmodels/kit/TextOrder.h"

#include <QString>

namespace hearthwall {

std::string plainTextKey(const std::string& text) {
  return QString::fromStdString(text).normalized(QString::NormalizationForm_C).toStdString();
}

}  // namespace hearthwall
