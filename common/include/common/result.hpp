#pragma once
/// Result type shared by every module: a value or a user-facing error text.

#include <string>
#include <tl/expected.hpp>

namespace common {

/// A value of T or the error text that explains why there is none.
template <class T>
using result = tl::expected<T, std::string>;

/// Success of an operation that yields nothing.
using status = result<void>;

/// The error side of a result, for `return fail("...")`.
inline tl::unexpected<std::string> fail(std::string message) {
    return tl::unexpected(std::move(message));
}

}  // namespace common
