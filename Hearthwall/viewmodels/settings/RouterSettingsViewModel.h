#pragma once
// The router section's logic: how blocks are enforced (the DNS filter alone, or also an OpenWrt
// router's firewall, as the stored router says), the router discovery found, the router form
// (address, HTTPS, account, password) with its connect button, the DNS-only switch back (also for
// a router whose password is missing), the connection's status, the last push problem, and the
// password a router left behind needs for its rules to be removed. The typed password lives only here until Connect
// hands it to the router service, which keeps it in the keyring; it is never read back, logged or shown. Each button's
// work belongs to the router service or the lock and runs to its end even when the section goes.
// Main thread only.
#include <optional>

#include <QObject>
#include <QString>

#include "Hearthwall/viewmodels/kit/ViewEnvironment.h"
#include "core/Enumerations.h"

namespace hearthwall {

class Router;

class RouterSettingsViewModel : public QObject {
  Q_OBJECT

 public:
  // What the status rows show.
  struct Status {
    enum class Kind { none, connected, failed, checking };
    Kind kind = Kind::none;
    // "Connected to <model>"; under a failure what stands in the way ("Router unreachable",
    // "Password missing", "Password refused", "Keyring not answering", "Router answer unreadable");
    // while checking, "Waiting for the keyring…" when that is what it waits for, else empty.
    QString label;
    QString symbol;
    // The router service's message under a failure (plain text from the router or the service).
    QString message;
  };

  static constexpr const char* header = "Router";
  static constexpr const char* methodLabel = "Blocking method";
  static constexpr const char* dnsOnlyChoice = "DNS filter only";
  static constexpr const char* openWrtChoice = "OpenWrt router";
  static constexpr const char* hostLabel = "Router address";
  static constexpr const char* hostPlaceholder = "192.168.1.1";
  static constexpr const char* httpsLabel = "Use HTTPS";
  static constexpr const char* usernameLabel = "Username";
  static constexpr const char* passwordLabel = "Password";
  static constexpr const char* plainHTTPNote =
      "Over plain HTTP the router password crosses your home network unencrypted. Turn on HTTPS if your router has "
      "a certificate this computer trusts.";
  static constexpr const char* dnsOnlyExplanation =
      "Blocked and paused devices get no answers from Hearthwall's DNS filter. This works for devices whose DNS "
      "server is set to this computer, and is the only option for routers Hearthwall can't control (like AT&T "
      "gateways).";
  static constexpr const char* useDNSOnlyTitle = "Use DNS Filter Only";
  static constexpr const char* retryTitle = "Retry";
  static constexpr const char* removalPasswordLabel = "Router password";
  static constexpr const char* removeRulesTitle = "Remove Rules";
  static constexpr const char* forgetRulesTitle = "Forget Rules…";
  static constexpr const char* confirmForgetTitle = "Forget Rules";
  static constexpr const char* cancelTitle = "Cancel";
  static constexpr const char* connectReason = "connect Hearthwall to your router";
  static constexpr const char* dnsOnlyReason = "change how Hearthwall blocks devices";

  explicit RouterSettingsViewModel(ViewEnvironment environment, QObject* parent = nullptr);

  // The section came into view: the method, the address, HTTPS and account from the stored
  // router. The password, a connect under way and its error
  // stay as they are.
  void load();

  // "Router": the stored router's name, or "Not detected yet".
  QString routerName() const;
  // "Firmware": present when the stored router has a firmware version (even an empty one).
  std::optional<QString> firmware() const;

  RouterAdapterType method() const { return method_; }
  void setMethod(RouterAdapterType method);
  const QString& host() const { return host_; }
  void setHost(const QString& host);
  bool useHTTPS() const { return useHTTPS_; }
  void setUseHTTPS(bool on);
  const QString& username() const { return username_; }
  void setUsername(const QString& username);
  const QString& password() const { return password_; }
  void setPassword(const QString& password);

  // "Saved in your keyring" while the router in force was made with the keyring's password, else
  // "Router admin password" (also while the password is missing from the keyring).
  QString passwordPlaceholder() const;
  // Shown while HTTPS is off.
  bool showsPlainHTTPNote() const { return !useHTTPS_; }
  // "Save and Reconnect" while the stored router is an OpenWrt one, else "Connect".
  QString connectTitle() const;
  // Address, account or password empty (as typed), or a connect under way.
  bool connectDisabled() const;
  bool isConnecting() const { return isConnecting_; }
  const std::optional<QString>& error() const { return error_; }
  // While the stored router is an OpenWrt one (its password found or not) and the picker says DNS
  // only.
  bool showsUseDNSOnly() const;
  Status status() const;
  // The last push problem, shown in orange.
  std::optional<QString> applyError() const;

  // The lock ("connect Hearthwall to your router"), then the router service checks and keeps the
  // settings: the address without surrounding blanks, the account and password as typed.
  void connectRouter();
  // The lock ("change how Hearthwall blocks devices"), then back to DNS-only blocking; a declined
  // lock shows nothing.
  void useDNSOnly();
  // Checks the router again; the lock is not asked.
  void retry();

  // The address of a router left behind whose rules wait for its password, or none: the section
  // then asks for it.
  std::optional<QString> removalHost() const;
  const QString& removalPassword() const { return removalPassword_; }
  void setRemovalPassword(const QString& password);
  // Empty password, or a removal under way.
  bool removeRulesDisabled() const { return removalPassword_.isEmpty() || isRemoving_; }

  // The address of a router whose owed removal the household may drop (its password is missing or
  // refused, or it hasn't answered for long), or none.
  std::optional<QString> droppableHost() const;
  // Whether the confirmation to drop it shows, and its words.
  bool isConfirmingDrop() const { return confirmingDrop_ && droppableHost().has_value(); }
  QString dropConfirmation() const;
  void askToDrop();
  void cancelDrop();
  // The lock ("change how Hearthwall blocks devices"), then the removal is no longer owed.
  void confirmDrop();
  const std::optional<QString>& removalError() const { return removalError_; }
  // The lock ("change how Hearthwall blocks devices"), then the rules come off that router with the
  // password typed; a refused password is said here and stays in the field.
  void removeRules();

  // `text` without the Unicode space separators and tabs at either end (line breaks stay).
  static QString trimBlanks(const QString& text);

 signals:
  // Any value the section shows changed (a field, the service's state, the store).
  void changed();

 private:
  std::shared_ptr<Router> storedRouter() const;
  RouterAdapterType storedMethod() const;
  template <class T>
  void assign(T& field, const T& value);

  ViewEnvironment environment_;
  RouterAdapterType method_ = RouterAdapterType::dnsOnly;
  QString host_;
  bool useHTTPS_ = false;
  QString username_ = QStringLiteral("root");
  QString password_;
  bool isConnecting_ = false;
  std::optional<QString> error_;
  QString removalPassword_;
  bool isRemoving_ = false;
  std::optional<QString> removalError_;
  bool confirmingDrop_ = false;
};

}  // namespace hearthwall
