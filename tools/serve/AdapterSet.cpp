#include "AdapterSet.h"

#include <algorithm>

namespace Korvane::Ravlon::serve {

AdapterSet::AdapterSet(SampleStore& store, Poller& poller, std::string name) {
    add(std::move(name), store, poller);
}

void AdapterSet::add(std::string name, SampleStore& store, Poller& poller) {
    members_.push_back({std::move(name), &store, &poller});
}

std::vector<SnapshotPtr> AdapterSet::latest() const {
    std::vector<SnapshotPtr> snapshots;
    for (const Member& m : members_) {
        if (SnapshotPtr s = m.store->latest()) snapshots.push_back(std::move(s));
    }
    return snapshots;
}

std::uint64_t AdapterSet::generation() const {
    // Each store's sequence only grows, so their sum grows with any of them.
    std::uint64_t sum = 0;
    for (const Member& m : members_) {
        if (const SnapshotPtr s = m.store->latest()) sum += s->sequence;
    }
    return sum;
}

std::vector<SnapshotPtr> AdapterSet::history() const {
    std::vector<SnapshotPtr> merged;
    for (const Member& m : members_) {
        const std::vector<SnapshotPtr> own = m.store->history();
        merged.insert(merged.end(), own.begin(), own.end());
    }
    // Stable: snapshots of the same instant keep the adapters' order.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const SnapshotPtr& a, const SnapshotPtr& b) { return a->time < b->time; });
    return merged;
}

std::size_t AdapterSet::capacity() const {
    return members_.empty() ? 0 : members_.front().store->capacity();
}

std::vector<Event> AdapterSet::events() const {
    std::vector<Event> merged;
    for (const Member& m : members_) {
        const std::vector<Event> own = m.store->events();
        merged.insert(merged.end(), own.begin(), own.end());
    }
    // The ids come from one counter: their order is the order of happening.
    std::sort(merged.begin(), merged.end(),
              [](const Event& a, const Event& b) { return a.id < b.id; });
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
        if (members_.size() == 1) return members_.front().poller;
        error = "the field 'adapter' is missing; adapters served: " + names();
        return nullptr;
    }
    for (const Member& m : members_) {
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

bool AdapterSet::closed() const { return !members_.empty() && members_.front().store->closed(); }

}  // namespace Korvane::Ravlon::serve
