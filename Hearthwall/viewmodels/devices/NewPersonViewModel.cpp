/*
 * Holds the state of the person-creation sheet and hands the typed name and chosen avatar to the
 * device service. The setters signal only a real change. The service's answer arrives in a
 * callback: success passes the new person to the presenter and then closes the sheet, while a
 * failure leaves the sheet open with at most one message. The avatar list and its spoken titles
 * are two arrays joined by position.
 */
#include "Hearthwall/viewmodels/devices/NewPersonViewModel.h"

#include <QPointer>

#include "Hearthwall/viewmodels/kit/TextInput.h"

namespace hearthwall {

const std::vector<QString>& avatarChoices() {
  static const std::vector<QString> choices{
      QStringLiteral("person.fill"),
      QStringLiteral("figure.child"),
      QStringLiteral("figure.and.child.holdinghands"),
      QStringLiteral("graduationcap.fill"),
      QStringLiteral("gamecontroller.fill"),
      QStringLiteral("star.fill"),
      QStringLiteral("heart.fill"),
      QStringLiteral("house.fill"),
      QStringLiteral("\U0001F9D2"),
      QStringLiteral("\U0001F467"),
      QStringLiteral("\U0001F466"),
      QStringLiteral("\U0001F9D1"),
  };
  return choices;
}

QString avatarTitle(const QString& avatar) {
  // Matched to avatarChoices() by index, so both lists must keep the same length and order: choice
  // 3, "graduationcap.fill", reads titles[3], "Graduate". A choice added without a title would
  // read past the end.
  static const std::vector<QString> titles{
      QStringLiteral("Person"),   QStringLiteral("Child"), QStringLiteral("Parent and child"),
      QStringLiteral("Graduate"), QStringLiteral("Gamer"), QStringLiteral("Star"),
      QStringLiteral("Heart"),    QStringLiteral("Home"),  QStringLiteral("Child face"),
      QStringLiteral("Girl"),     QStringLiteral("Boy"),   QStringLiteral("Grown-up face"),
  };
  const auto& choices = avatarChoices();
  for (std::size_t index = 0; index < choices.size(); ++index) {
    if (choices[index] == avatar) return titles[index];
  }
  return QStringLiteral("Custom avatar");
}

NewPersonViewModel::NewPersonViewModel(ViewEnvironment environment,
                                       std::function<void(std::shared_ptr<Profile>)> onCreate,
                                       std::function<void()> dismiss, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      onCreate_(std::move(onCreate)),
      dismiss_(std::move(dismiss)) {}

void NewPersonViewModel::setName(const QString& text) {
  if (text == name_) return;
  name_ = text;
  emit changed();
}

void NewPersonViewModel::setAvatar(const QString& avatar) {
  if (avatar == avatar_) return;
  avatar_ = avatar;
  emit changed();
}

// Tests a trimmed copy; name_ itself keeps its blanks and goes to createProfile() as typed.
bool NewPersonViewModel::canCreate() const { return !trimmingBlanks(name_).isEmpty(); }

void NewPersonViewModel::create() {
  // The sheet may close while the lock asks; the answer then has nobody to tell.
  QPointer<NewPersonViewModel> self(this);
  environment_.services.devices->createProfile(
      name_.toStdString(), avatar_.toStdString(), [self](Outcome<std::shared_ptr<Profile>> outcome) {
        if (!self) return;
        if (outcome.ok()) {
          if (self->onCreate_) self->onCreate_(outcome.value());
          // Checked again because onCreate_ may have destroyed this object, for example by closing
          // the sheet itself.
          if (self && self->dismiss_) self->dismiss_();
          return;
        }
        // Only the lock's own errors may stay silent; whatever else the service reports is shown
        // in its words.
        if (outcome.errorAs<AppLockError>()) {
          // A cancelled prompt is silent; a lock that can't ask at all says why, here in the sheet.
          const auto why = self->environment_.services.lock->refusalExplanation();
          if (!why) return;
          self->error_ = QString::fromStdString(*why);
        } else {
          self->error_ = QString::fromStdString(outcome.errorDescription());
        }
        emit self->changed();
      });
}

void NewPersonViewModel::cancel() {
  if (dismiss_) dismiss_();
}

}  // namespace hearthwall
