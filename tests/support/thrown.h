// The message of the exception an action throws, for tests that check what went wrong.
#pragma once

#include <optional>
#include <string>

// The what() of the E that `action` throws; "(nothing thrown)" when it returns normally.
// Exceptions of other types pass through and fail the test.
template <class E, class Action> std::string thrownMessage(Action&& action) {
    try {
        action();
    } catch (const E& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// The E that `action` throws; nullopt when it returns normally.
template <class E, class Action> std::optional<E> thrown(Action&& action) {
    try {
        action();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}
