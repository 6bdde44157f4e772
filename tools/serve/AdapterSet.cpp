/*
 * Presents several adapters as one by asking each member's store in turn and joining the answers.
 * Snapshots and events are gathered store by store and then sorted into one sequence, by time or
 * by id. Nothing is cached, so each call sees what the stores hold at that moment. Writes take
 * another path: a label is resolved to the poller of the matching member.
 */
#include "AdapterSet.h"

#include <algorithm>
#include <iterator>

namespace Korvane::Ravlon::serve {

AdapterSet::AdapterSet(SampleStore& store, Poller& poller, std::string name) {
    add(std::move(name), store, poller);
}

void AdapterSet::add(std::string name, SampleStore& store, Poller& poller) {
    // Only the addresses are kept, so the store and the poller must stay alive and in place as
    // long as the set is used.
    members_.push_back({std::move(name), &store, &poller});
}

std::vector<SnapshotPtr> AdapterSet::latest() const {
    std::vector<SnapshotPtr> snapshots;
    for (const Member& m : members_) {
        // A store without a snapshot is skipped, so positions in the result need not match those
        // in members().
        if (SnapshotPtr s = m.store->latest()) snapshots.push_back(std::move(s));
    }
    return snapshots;
}

std::uint64_t AdapterSet::generation() const {
    // Each store's sequence only grows, so their sum grows with any of them.
    std::uint64_t sum = 0;
    for (const Member& m : members_) {
        // With sequences 5 and 7 the sum is 12; when the first store moves on to 6 it becomes 13.
        if (const SnapshotPtr s = m.store->latest()) sum += s->sequence;
    }
    return sum;
}

namespace {

// What `take` gives of every member's store, one after the other.
template <class Members, class Take>
auto gathered(const Members& members, Take take) {
    // decltype does not evaluate front(); it only names the container type that take returns.
    decltype(take(*members.front().store)) all;
    for (const auto& m : members) {
        auto own = take(*m.store);
        // own is a local result, so its elements can be moved out instead of copied.
        all.insert(all.end(), std::make_move_iterator(own.begin()),
                   std::make_move_iterator(own.end()));
    }
    return all;
}

}  // namespace

std::vector<SnapshotPtr> AdapterSet::history() const {
    if (members_.empty()) return {};
    std::vector<SnapshotPtr> merged =
        gathered(members_, [](const SampleStore& s) { return s.history(); });
    // Stable: snapshots of the same instant keep the adapters' order.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const SnapshotPtr& a, const SnapshotPtr& b) { return a->time < b->time; });
    return merged;
}

std::size_t AdapterSet::capacity() const {
    return members_.empty() ? 0 : members_.front().store->capacity();
}

std::vector<Event> AdapterSet::events() const {
    if (members_.empty()) return {};
    std::vector<Event> merged = gathered(members_, [](const SampleStore& s) { return s.events(); });
    // The ids come from one counter: their order is the order of happening.
    std::sort(merged.begin(), merged.end(),
              [](const Event& a, const Event& b) { return a.id < b.id; });
    // Each store brings its own events, so the merged list can exceed the limit; the oldest are at
    // the front and are dropped.
    if (merged.size() > SampleStore::kEventsKept)
        merged.erase(merged.begin(), merged.end() - SampleStore::kEventsKept);
    return merged;
}

std::string AdapterSet::currentName(const Member& member) {
    const SnapshotPtr s = member.store->latest();
    return s ? s->adapter.name : member.name;
}

Poller* AdapterSet::pollerNamed(std::string_view name, std::string& error) const {
    if (name.empty()) {
        // Leaving out the name is accepted only when there is no choice to make; with several
        // adapters, or none, it is an error.
        if (members_.size() == 1) return members_.front().poller;
        error = "the field 'adapter' is missing; adapters served: " + names();
        return nullptr;
    }
    for (const Member& m : members_) {
        // The label given at start still finds the adapter after its snapshots carry another one.
        // The first match in the order added wins.
        if (currentName(m) == name || m.name == name) return m.poller;
    }
    error = "no adapter '" + std::string(name) + "' is served; adapters served: " + names();
    return nullptr;
}

std::string AdapterSet::names() const {
    std::string text;
    for (const Member& m : members_) text += (text.empty() ? "" : ", ") + currentName(m);
    return text;
}

void AdapterSet::close() {
    for (const Member& m : members_) m.store->close();
}

// close() closes every store, so the first one answers for all; an empty set never counts as
// closed.
bool AdapterSet::closed() const { return !members_.empty() && members_.front().store->closed(); }

}  // namespace Korvane::Ravlon::serve
