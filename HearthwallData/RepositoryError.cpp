#include "HearthwallData/RepositoryError.h"

namespace hearthwall {
namespace {

// The marks around quoted texts are U+201C and U+201D.
std::string quoted(const std::string& text) { return "\u201C" + text + "\u201D"; }

}  // namespace

RepositoryError RepositoryError::duplicateName(std::string name) {
  const auto message = "There's already a person called " + quoted(name) + ".";
  return RepositoryError(Kind::duplicateName, std::move(name), message);
}

RepositoryError RepositoryError::invalidDomain(std::string text) {
  const auto message = quoted(text) + " isn't a website address. Try something like example.com.";
  return RepositoryError(Kind::invalidDomain, std::move(text), message);
}

RepositoryError RepositoryError::invalidBlocklistURL(std::string text) {
  const auto message = quoted(text) + " isn't an https:// address.";
  return RepositoryError(Kind::invalidBlocklistURL, std::move(text), message);
}

RepositoryError RepositoryError::emptyName() { return RepositoryError(Kind::emptyName, std::nullopt, "Enter a name."); }

RepositoryError RepositoryError::unsupportedRule() {
  return RepositoryError(Kind::unsupportedRule, std::nullopt, "That kind of rule can't be added here.");
}

RepositoryError RepositoryError::cannotBlockThisComputer() {
  return RepositoryError(Kind::cannotBlockThisComputer, std::nullopt,
                         "This computer runs Hearthwall's filter, so it can't be blocked or paused.");
}

RepositoryError RepositoryError::noDaysSelected() {
  return RepositoryError(Kind::noDaysSelected, std::nullopt, "Choose at least one day.");
}

}  // namespace hearthwall
