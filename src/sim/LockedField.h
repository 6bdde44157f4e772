// One field of a state that guards itself with its `mutex`, written or read
// under that mutex: the simulator's setters and getters of options and
// faults, which other threads change while frames execute.
#pragma once

#include <mutex>
#include <utility>

namespace Korvane::Ravlon::sim {

template <class State, class Field, class Value>
void setLocked(State& state, Field State::*field, Value&& value) {
    std::lock_guard lock(state.mutex);
    state.*field = std::forward<Value>(value);
}

template <class State, class Field>
Field getLocked(const State& state, Field State::*field) {
    std::lock_guard lock(state.mutex);
    return state.*field;
}

}  // namespace Korvane::Ravlon::sim
