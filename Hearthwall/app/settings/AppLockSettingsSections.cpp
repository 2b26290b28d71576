/*
 * Builds two form sections around one view model. A flip or click calls the model, and the model's
 * changed signal runs a render closure that writes its values back into the widgets. Render also
 * runs once at the end, so the rows are right before the first signal arrives.
 */
#include "Hearthwall/app/settings/AppLockSettingsSections.h"

#include <QCheckBox>
#include <QPushButton>

#include "Hearthwall/app/kit/ViewParts.h"

namespace hearthwall {

using namespace sectionrows;

void addAppLockSettingsSections(SectionColumn& form, AppLockSettingsViewModel* model) {
  auto* lock = form.addSection(QString::fromLatin1(AppLockSettingsViewModel::lockHeader));
  // The section becomes the model's parent, so the model is deleted along with the widgets it
  // feeds.
  model->setParent(lock);
  auto* enabled = toggle(QString::fromLatin1(AppLockSettingsViewModel::toggleTitle));
  lock->addRow(enabled);
  lock->addRow(text(QString::fromUtf8(AppLockSettingsViewModel::explanation), kit::FontRole::caption, secondary()));
  auto* error = errorText(kit::FontRole::caption);
  auto* errorRow = lock->addRow(error);
  auto* setup = form.addSection(QString::fromLatin1(AppLockSettingsViewModel::setupHeader));
  auto* runSetup = new QPushButton(QString::fromLatin1(AppLockSettingsViewModel::runSetupTitle));
  setup->addRow(hbox({runSetup}));
  auto render = [=] {
    // Written through sync, which blocks the box's signals; otherwise a redraw would call
    // setLockEnabled again through the toggled connection below.
    sync(enabled, model->lockEnabled());
    lock->setRowVisible(errorRow, model->lastError().has_value());
    error->setText(model->lastError().value_or(QString()));
  };
  QObject::connect(model, &AppLockSettingsViewModel::changed, lock, render);
  QObject::connect(enabled, &QCheckBox::toggled, model, [=](bool on) { model->setLockEnabled(on); });
  QObject::connect(runSetup, &QPushButton::clicked, model, [=] { model->runSetupAgain(); });
  render();
}

QWidget* makeAppLockSettings(const ViewEnvironment& environment) {
  auto* column = new SectionColumn;
  addAppLockSettingsSections(*column, new AppLockSettingsViewModel(environment.services.lock, environment.settings()));
  return column;
}

}  // namespace hearthwall
