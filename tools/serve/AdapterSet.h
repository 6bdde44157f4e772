// The adapters a server serves, each polled by its own poller into its own
// sample store, seen together: what the routes show and where a write goes.
// The set does not own its stores and pollers; they outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Poller.h"
#include "SampleStore.h"

namespace Korvane::Ravlon::serve {

class AdapterSet {
public:
    struct Member {
        std::string name;  // the adapter label it was started with
        SampleStore* store = nullptr;
        Poller* poller = nullptr;
    };

    AdapterSet() = default;
    // One adapter.
    AdapterSet(SampleStore& store, Poller& poller, std::string name = "sim");
    void add(std::string name, SampleStore& store, Poller& poller);

    std::size_t size() const { return members_.size(); }
    const std::vector<Member>& members() const { return members_; }

    // The latest snapshot of every adapter that has published one, in the
    // order the adapters were given.
    std::vector<SnapshotPtr> latest() const;
    // Grows with every poll of any adapter: latest() is the same while this
    // is.
    std::uint64_t generation() const;
    // Every adapter's window, merged oldest first.
    std::vector<SnapshotPtr> history() const;
    // The polls one adapter's window holds.
    std::size_t capacity() const;
    // The events of every adapter, oldest first, the last
    // SampleStore::kEventsKept of them.
    std::vector<Event> events() const;

    // The poller of the adapter called `name` (its label); an empty name
    // names the only adapter when there is one. nullptr with `error` filled
    // in otherwise.
    Poller* pollerNamed(std::string_view name, std::string& error) const;
    // "A1, B2": the adapters' labels, for messages.
    std::string names() const;

    // Ends every waiter of every store (the server is stopping).
    void close();
    bool closed() const;

private:
    // The label the adapter has now: the one of its latest snapshot.
    static std::string currentName(const Member& member);

    std::vector<Member> members_;
};

}  // namespace Korvane::Ravlon::serve
