/*
 * Builds one form section of check boxes around a view model: one box per notification kind, then
 * the tray and login switches, with a warning row and an error row that show only when needed.
 * Flips go to the model's setters, and its changed signal runs a render closure that copies the
 * model's state back into the rows. The closure is connected and run once before the model is told
 * it has appeared.
 */
#include "Hearthwall/app/settings/NotificationSettingsSection.h"

#include <vector>

#include <QCheckBox>

namespace hearthwall {

using namespace sectionrows;

void addNotificationSettingsSection(SectionColumn& form, NotificationSettingsViewModel* model) {
  auto* section = form.addSection(QString::fromUtf8(NotificationSettingsViewModel::header),
                                  QString::fromUtf8(NotificationSettingsViewModel::footer));
  model->setParent(section);
  std::vector<QCheckBox*> kinds;
  for (const auto& row : model->kinds()) {
    auto* box = toggle(row.title);
    section->addRow(box);
    // The lambda copies row.kind because row lives only for one pass of the loop, while the
    // connection lasts as long as the box and the model.
    QObject::connect(box, &QCheckBox::toggled, model,
                     [model, kind = row.kind](bool on) { model->setKindEnabled(kind, on); });
    kinds.push_back(box);
  }
  auto* deniedRow = section->addRow(text(QString::fromUtf8(NotificationSettingsViewModel::deniedText),
                                         kit::FontRole::callout, named(kit::NamedColor::orange)));
  auto* tray = toggle(QString::fromUtf8(NotificationSettingsViewModel::trayTitle));
  section->addRow(tray);
  auto* login = toggle(QString::fromUtf8(NotificationSettingsViewModel::loginTitle));
  section->addRow(login);
  auto* loginError = errorText(kit::FontRole::caption);
  auto* loginErrorRow = section->addRow(loginError);
  auto render = [=] {
    const auto rows = model->kinds();
    // Boxes and rows are matched by position, so kinds() has to keep its order between calls. The
    // double bound keeps the index inside both lists: with four boxes and three rows, only the
    // first three boxes are redrawn.
    for (std::size_t i = 0; i < rows.size() && i < kinds.size(); ++i) sync(kinds[i], rows[i].on);
    section->setRowVisible(deniedRow, model->showsDeniedWarning());
    sync(tray, model->showInTray());
    sync(login, model->opensAtLogin());
    section->setRowVisible(loginErrorRow, model->loginError().has_value());
    loginError->setText(model->loginError().value_or(QString()));
  };
  QObject::connect(model, &NotificationSettingsViewModel::changed, section, render);
  QObject::connect(tray, &QCheckBox::toggled, model, [=](bool on) { model->setShowInTray(on); });
  QObject::connect(login, &QCheckBox::toggled, model, [=](bool on) { model->setOpensAtLogin(on); });
  render();
  // Comes last so that a change the model signals from here on finds render already connected.
  model->appear();
}

QWidget* makeNotificationSettings(const ViewEnvironment& environment) {
  auto* column = new SectionColumn;
  addNotificationSettingsSection(*column, new NotificationSettingsViewModel(environment.services.notifications));
  return column;
}

}  // namespace hearthwall
