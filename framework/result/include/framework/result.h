#pragma once
// Results as values: the one result type of the framework and of the code built on it.

#include <expected>
#include <string>

namespace fw {

// Success, or a human-readable error text.
template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> error(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace fw
