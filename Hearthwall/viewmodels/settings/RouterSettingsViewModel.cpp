/*
 * Turns the stored router, the router service's observed state and the typed form fields into what
 * the section shows, and sends its changes through the app lock to the service. The getters
 * compute from these sources at each call, while changed carries no value and just tells the view
 * to read again. load() copies stored values into the form; edits then stay local until
 * connectRouter() hands over a snapshot. Locked work holds the service by shared pointer and,
 * where it reports a result, the view model by a guarded pointer, so it can finish without the
 * section.
 */
#include "Hearthwall/viewmodels/settings/RouterSettingsViewModel.h"

#include <QPointer>

#include "Hearthwall/viewmodels/kit/ObservedValue.h"
#include "Hearthwall/viewmodels/kit/StoreChanges.h"
#include "HearthwallData/Router.h"
#include "router/OpenWrtCredentials.h"

namespace hearthwall {

RouterSettingsViewModel::RouterSettingsViewModel(ViewEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  const RouterService& router = *environment_.services.router;
  // Signal connected to signal: a saved store re-emits changed, which the getters built on
  // storedRouter() need, since they keep no copy that could be compared.
  connect(new StoreChanges(this), &StoreChanges::saved, this, &RouterSettingsViewModel::changed);
  follow(router.connection(), this, [this](const RouterService::Connection&) { emit changed(); });
  follow(router.adapter(), this, [this](const std::shared_ptr<RouterAdapter>&) { emit changed(); });
  follow(router.applyError(), this, [this](const std::optional<std::string>&) { emit changed(); });
  follow(router.removalNeedsPassword(), this, [this](const std::optional<std::string>&) { emit changed(); });
  follow(router.removalDroppable(), this, [this](const std::optional<std::string>&) { emit changed(); });
}

// Fetches anew at each call and takes the first record; null means that no router is stored, so
// callers must test for it.
std::shared_ptr<Router> RouterSettingsViewModel::storedRouter() const {
  const auto routers = environment_.mainContext().fetch<Router>();
  return routers.empty() ? nullptr : routers.front();
}

// Without a stored router the method counts as DNS only, the same value method_ starts with.
RouterAdapterType RouterSettingsViewModel::storedMethod() const {
  const auto router = storedRouter();
  return router ? router->adapterType() : RouterAdapterType::dnsOnly;
}

// Both arguments must have the same type T. Equal values return before the signal, so a view that
// writes a field back while redrawing starts no loop: setting "root" over "root" emits nothing.
template <class T>
void RouterSettingsViewModel::assign(T& field, const T& value) {
  if (field == value) return;
  field = value;
  emit changed();
}

void RouterSettingsViewModel::load() {
  const auto router = storedRouter();
  // The stored method, not the adapter in force: with the password missing the service blocks
  // through the DNS filter alone, but the household still has to switch away from the router.
  method_ = storedMethod();
  host_ = router && router->adapterType() == RouterAdapterType::openWrt ? QString::fromStdString(router->gatewayIP)
                                                                        : QString();
  useHTTPS_ = router && router->useHTTPS;
  // "root" stands in when there is no router or no stored account; an account stored as empty text
  // is kept empty, which leaves Connect disabled.
  username_ = router && router->username ? QString::fromStdString(*router->username) : QStringLiteral("root");
  emit changed();
}

QString RouterSettingsViewModel::routerName() const {
  const auto router = storedRouter();
  return router ? QString::fromStdString(router->displayName()) : QStringLiteral("Not detected yet");
}

std::optional<QString> RouterSettingsViewModel::firmware() const {
  const auto router = storedRouter();
  // The firmware is what an OpenWrt router said of itself; with DNS only it is an old router's.
  if (!router || !router->firmwareVersion || router->adapterType() != RouterAdapterType::openWrt) return std::nullopt;
  return QString::fromStdString(*router->firmwareVersion);
}

void RouterSettingsViewModel::setMethod(RouterAdapterType method) { assign(method_, method); }
void RouterSettingsViewModel::setHost(const QString& host) { assign(host_, host); }
void RouterSettingsViewModel::setUseHTTPS(bool on) { assign(useHTTPS_, on); }
void RouterSettingsViewModel::setUsername(const QString& username) { assign(username_, username); }
void RouterSettingsViewModel::setPassword(const QString& password) { assign(password_, password); }

QString RouterSettingsViewModel::passwordPlaceholder() const {
  // An OpenWrt adapter is only ever made with the password the keyring gave (or the one just saved
  // there); a stored account alone says nothing of what the keyring holds.
  const auto& adapter = environment_.services.router->adapter().get();
  return adapter && adapter->adapterType() == RouterAdapterType::openWrt ? QStringLiteral("Saved in your keyring")
                                                                         : QStringLiteral("Router admin password");
}

QString RouterSettingsViewModel::connectTitle() const {
  return storedMethod() == RouterAdapterType::openWrt ? QStringLiteral("Save and Reconnect")
                                                      : QStringLiteral("Connect");
}

bool RouterSettingsViewModel::connectDisabled() const {
  // The password is part of the test, so a saved router can't be reconnected until its password is
  // typed again, even while the placeholder says one is in the keyring. isConnecting_ blocks a
  // second press until the first has ended.
  return host_.isEmpty() || username_.isEmpty() || password_.isEmpty() || isConnecting_;
}

bool RouterSettingsViewModel::showsUseDNSOnly() const { return storedMethod() != method_; }

RouterSettingsViewModel::Status RouterSettingsViewModel::status() const {
  const auto& connection = environment_.services.router->connection().get();
  switch (connection.kind()) {
    case RouterService::Connection::Kind::connected: {
      // With nullopt as the other arm the conditional makes a temporary optional, which the const
      // reference keeps alive to the end of this block.
      const auto& model = connection.facts() ? connection.facts()->model : std::nullopt;
      return {Status::Kind::connected,
              QStringLiteral("Connected to ") + (model ? QString::fromStdString(*model) : QStringLiteral("router")),
              QStringLiteral("checkmark.circle.fill"),
              {}};
    }
    case RouterService::Connection::Kind::failed: {
      using Reason = RouterService::Connection::Reason;
      // This label stays for Reason::router, whose case just breaks; the other reasons replace it.
      // The service's own message goes along separately in the status.
      QString label = QStringLiteral("Router unreachable");
      switch (connection.reason()) {
        case Reason::passwordMissing: label = QStringLiteral("Password missing"); break;
        case Reason::passwordRefused: label = QStringLiteral("Password refused"); break;
        case Reason::keyringSilent: label = QStringLiteral("Keyring not answering"); break;
        case Reason::unreadableAnswer: label = QStringLiteral("Router answer unreadable"); break;
        case Reason::router: break;
      }
      return {Status::Kind::failed, label, QStringLiteral("exclamationmark.triangle.fill"),
              QString::fromStdString(connection.message())};
    }
    case RouterService::Connection::Kind::checking:
      if (connection.reason() == RouterService::Connection::Reason::keyringSilent)
        return {Status::Kind::checking, QStringLiteral("Waiting for the keyring…"), {}, {}};
      // An ordinary check has no label, so the view can tell it from waiting for the keyring by
      // the empty text.
      return {Status::Kind::checking, {}, {}, {}};
    case RouterService::Connection::Kind::dnsOnly: break;
  }
  // DNS-only blocking has no connection to report and ends here with Kind::none and empty texts.
  return {};
}

std::optional<QString> RouterSettingsViewModel::applyError() const {
  const auto& error = environment_.services.router->applyError().get();
  if (!error) return std::nullopt;
  return QString::fromStdString(*error);
}

QString RouterSettingsViewModel::trimBlanks(const QString& text) {
  const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return text.mid(first, last - first);
}

void RouterSettingsViewModel::connectRouter() {
  isConnecting_ = true;
  error_.reset();
  emit changed();
  // The fields are copied before the lock asks, so typing while the password prompt is open
  // doesn't change what is sent. The address alone is trimmed, as blanks may belong to an account
  // or password.
  OpenWrtCredentials credentials{trimBlanks(host_).toStdString(), useHTTPS_, username_.toStdString(),
                                 password_.toStdString()};
  // The lock and the router service own the work; the section, if still there, shows the end.
  QPointer<RouterSettingsViewModel> self(this);
  std::shared_ptr<RouterService> router = environment_.services.router;
  environment_.services.lock->authorize(connectReason,
                                        [self, router, credentials = std::move(credentials)](bool allowed) mutable {
                                          // Both a refusal and the end of the save must reset
                                          // isConnecting_, or the Connect button would stay
                                          // disabled. Once allowed, the save starts without
                                          // testing self.
                                          if (!allowed) {
                                            if (!self) return;
                                            self->error_ = QString::fromUtf8(appLockNotAuthorized().what());
                                            self->isConnecting_ = false;
                                            emit self->changed();
                                            return;
                                          }
                                          router->saveSettings(std::move(credentials), [self](Outcome<void> outcome) {
                                            if (!self) return;
                                            if (outcome.ok()) {
                                              // Success empties the field, so the typed password
                                              // doesn't linger here; a failure keeps it for
                                              // correcting and trying again.
                                              self->password_.clear();
                                            } else {
                                              self->error_ = QString::fromStdString(outcome.errorDescription());
                                            }
                                            self->isConnecting_ = false;
                                            emit self->changed();
                                          });
                                        });
}

void RouterSettingsViewModel::useDNSOnly() {
  std::shared_ptr<RouterService> router = environment_.services.router;
  // No progress or error is kept for this button. What the section shows afterwards comes from the
  // store and the service values followed in the constructor.
  environment_.services.lock->authorize(dnsOnlyReason, [router](bool allowed) {
    if (allowed) router->removeRouter();
  });
}

void RouterSettingsViewModel::retry() { environment_.services.router->refreshConnection(); }

std::optional<QString> RouterSettingsViewModel::removalHost() const {
  const auto& host = environment_.services.router->removalNeedsPassword().get();
  if (!host) return std::nullopt;
  return QString::fromStdString(*host);
}

void RouterSettingsViewModel::setRemovalPassword(const QString& password) { assign(removalPassword_, password); }

void RouterSettingsViewModel::removeRules() {
  // The host is taken before the lock asks and travels with the password, so the request stays
  // with the router shown at the press even if the service names another one meanwhile. With no
  // host the method returns before isRemoving_ is set, as no callback would come to reset it.
  const auto host = removalHost();
  if (!host) return;
  isRemoving_ = true;
  removalError_.reset();
  emit changed();
  QPointer<RouterSettingsViewModel> self(this);
  std::shared_ptr<RouterService> router = environment_.services.router;
  environment_.services.lock->authorize(dnsOnlyReason, [self, router, host = host->toStdString(),
                                                        password = removalPassword_.toStdString()](bool allowed) {
    if (!allowed) {
      if (!self) return;
      self->removalError_ = QString::fromUtf8(appLockNotAuthorized().what());
      self->isRemoving_ = false;
      emit self->changed();
      return;
    }
    router->removeRulesWithPassword(host, password, [self](Outcome<void> outcome) {
      if (!self) return;
      if (outcome.ok()) {
        // A removal that succeeds clears the typed password, which also disables the button again
        // through removeRulesDisabled().
        self->removalPassword_.clear();
      } else {
        self->removalError_ = QString::fromStdString(outcome.errorDescription());
      }
      self->isRemoving_ = false;
      emit self->changed();
    });
  });
}

std::optional<QString> RouterSettingsViewModel::droppableHost() const {
  const auto& host = environment_.services.router->removalDroppable().get();
  if (!host) return std::nullopt;
  return QString::fromStdString(*host);
}

QString RouterSettingsViewModel::dropConfirmation() const {
  return QStringLiteral("Hearthwall will stop trying to remove its rules from the router at ") +
         droppableHost().value_or(QString()) +
         QStringLiteral(
             ". The rules may stay on that router and keep blocking those devices there until they are "
             "removed in the router's own settings.");
}

void RouterSettingsViewModel::askToDrop() { assign(confirmingDrop_, true); }

void RouterSettingsViewModel::cancelDrop() { assign(confirmingDrop_, false); }

void RouterSettingsViewModel::confirmDrop() {
  const auto host = droppableHost();
  if (!host) return;
  // The confirmation closes before the lock asks, so after a refusal the household has to start
  // again from askToDrop(). The refusal is shown through removalError_, which removeRules() uses
  // too.
  confirmingDrop_ = false;
  emit changed();
  std::shared_ptr<RouterService> router = environment_.services.router;
  QPointer<RouterSettingsViewModel> self(this);
  environment_.services.lock->authorize(dnsOnlyReason, [self, router, host = host->toStdString()](bool allowed) {
    if (!allowed) {
      if (!self) return;
      self->removalError_ = QString::fromUtf8(appLockNotAuthorized().what());
      emit self->changed();
      return;
    }
    // dropRemoval() is given no callback, so no outcome is reported here; droppableHost() follows
    // what the service then publishes.
    router->dropRemoval(host);
  });
}

}  // namespace hearthwall
