#pragma once
// Failures that say the machine or the process ran short (memory, threads, open files) rather
// than that the work itself is wrong. They pass when the shortage does, so they are retried and
// never blamed on the document being read or compiled: a household's saved rules must not be set
// aside because the computer was busy.
#include <exception>
#include <optional>
#include <string>

namespace hearthwall {

// What ran short, in household words ("there wasn't enough memory"); nothing when `error` is
// not a shortage.
std::optional<std::string> resourceShortage(const std::exception& error);
std::optional<std::string> resourceShortage(const std::exception_ptr& error);

// What a failure says in the status: the shortage's words, or the error's own text otherwise.
std::string describeFailure(const std::exception& error);
std::string describeFailure(const std::exception_ptr& error);

}  // namespace hearthwall
