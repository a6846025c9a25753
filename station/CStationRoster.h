#pragma once

// The controllers a running station has, in the order of its configuration, as one list that a
// reload may change while requests are served. Readers take a snapshot: the list as it was, which
// stays valid and keeps every worker in it alive however the roster changes afterwards, so a
// worker a reload removes is destroyed only once the last request or command that holds it is
// done (it is stopped at once; what it is asked meanwhile is answered as for a stopped worker).
// Thread-safe; the roster never calls out while it holds its lock.

#include "station/CStationWorker.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lcstation {

// What a reload did, or why it did nothing; the API layer turns it into its reply.
struct ReloadResult {
    bool done = false;                // false: refused, and nothing changed
    std::string reason;               // refused: one line
    std::vector<std::string> errors;  // refused for an invalid file: "FILE:LINE:COLUMN: message"
    std::vector<std::string> added;   // controllers started
    std::vector<std::string> removed; // controllers stopped
    std::vector<std::string> kept;    // unchanged: worker, link, levels as they were
    std::vector<std::string> changed; // settings changed: stopped and started anew
    // Station-wide keys whose new value waits for a restart (the running value is kept).
    std::vector<std::string> restartNeeded;
};

class CStationRoster {
public:
    using Workers = std::vector<std::shared_ptr<CStationWorker>>;

    // The workers at this moment, in order (never null; empty before the first Set).
    std::shared_ptr<const Workers> Snapshot() const;
    // The worker of a controller; null for a name the roster does not have.
    std::shared_ptr<CStationWorker> Find(const std::string& name) const;
    // Makes `workers` the roster; snapshots taken before keep the list they had.
    void Set(Workers workers);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const Workers> m_workers = std::make_shared<const Workers>();
};

} // namespace lcstation
