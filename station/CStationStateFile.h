#pragma once

// The station's memory of what was last commanded: per controller and channel the level and
// on/off state the station last carried out. The file is JSON,
//   {"version": 1, "controllers": {"ring": {"model": "LFusion_PD",
//     "channels": [{"level": 200, "on": true}, {"level": null, "on": null}, ...]}}}
//
// Saving. A change is taken into memory at once and handed to the store's writer thread, which
// replaces the file whole (temporary file, flush, rename, flush of the folder) with every change
// that arrived since its last write: changes that come while a write is in flight share the next
// one (group commit), so many workers cost one pair of flushes per batch, and no worker waits for
// another's flush while it hands over its change. The caller learns when its change is durable
// (on the disk, surviving a kill or a power loss) or why it is not; only then may it report the
// change as saved. A station killed at any moment restarts with a whole file holding every
// change reported durable.
//
// Storage fault. A failed write puts the store into a storage fault, with the reason, until a
// write succeeds; while it lasts the writer tries again every retry interval on its own, so the
// fault ends once the disk has room again even without new changes.
//
// Start (Open). Decided as follows, and reported for the log:
// - the path names a symbolic link, a FIFO, a device, a folder or a socket, or a file larger than
//   the size cap (16 MiB): Refused. Nothing is read beyond its type and size, nothing is moved,
//   and the store never writes there: the configuration points at the wrong thing and the
//   station must not start on it.
// - a regular file that cannot be read or is not a state file at all (not JSON, another version,
//   no controllers): kept aside under a new name ("state.json.bad-<UTC time>"), and the station
//   starts with no commanded levels. When it cannot be moved aside: Refused (it is never
//   overwritten).
// - a state file with values that cannot be used (a level that is no number in range, such
//   as 1e400 or "high", an on state that is no boolean, a controller entry without channels or
//   with a model that is no text): only those values are dropped (a channel's level or on state,
//   or the whole controller entry when it is not one), everything else is kept, each drop is
//   named, and a copy of the file as it was is kept aside, since the next write replaces it.
// - temporary files that killed writers left beside the file are removed.
// - the folder is probed (a file is created, flushed and removed there): when that fails the
//   store starts Degraded, in the storage fault with the reason. The station runs and carries out
//   commands; each change is answered as not saved until a write succeeds.
//
// Thread-safe: every worker records its changes through one object.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lcstation {

class CStationHistogram;

struct CommandedChannel {
    double level = -1; // -1: never commanded; decimals where the model takes them (37.5)
    int on = -1;       // -1 never switched, 0 off, 1 on
    bool operator==(const CommandedChannel& o) const { return level == o.level && on == o.on; }
};

struct CommandedController {
    std::string model;
    std::vector<CommandedChannel> channels;
};

// What became of one saved change.
struct SaveResult {
    bool durable = false; // the change is on the disk (or the store keeps no file)
    std::string error;    // why it is not, when not durable
};

enum class StateFileVerdict {
    Ready,    // loaded (or nothing to load), the folder is writable
    Degraded, // loaded, but the folder cannot be written: in the storage fault from the start
    Refused   // the station must not start on this path (StateFileOpening::reason says why)
};

// What Open found and did.
struct StateFileOpening {
    StateFileVerdict verdict = StateFileVerdict::Ready;
    std::string reason;             // Degraded: the storage fault; Refused: why not
    std::vector<std::string> notes; // one log line each: values dropped, files kept or removed
};

// The storage as the station's state shows it.
struct StorageStatus {
    bool fault = false;                  // the last write (or the start's probe) failed
    std::string reason;                  // why, while in the fault
    long long faultSinceMs = 0;          // Unix milliseconds when the fault began
    unsigned long long writes = 0;       // whole-file writes that succeeded
    unsigned long long changesSaved = 0; // changes those writes made durable
    unsigned long long failedWrites = 0; // whole-file writes that failed
};

struct StateFileOptions {
    size_t maxBytes = 16u << 20; // a larger file is refused at the start
    unsigned retryMs = 2000;     // in the storage fault: the pause between the writer's tries
    CStationHistogram* writeTimes = nullptr; // when set, takes the time of every write
};

class CStationStateFile {
public:
    using SaveCallback = std::function<void(const SaveResult&)>;

    // An empty path keeps the state in memory only; every save is then reported durable at once.
    // Otherwise the writer thread starts here.
    explicit CStationStateFile(std::string path, StateFileOptions options = StateFileOptions());
    CStationStateFile(const CStationStateFile&) = delete;
    CStationStateFile& operator=(const CStationStateFile&) = delete;
    // Writes what is still pending (one try), answers its callers, and stops the writer thread.
    ~CStationStateFile();

    const std::string& Path() const { return m_path; }

    // Checks the path and its folder and loads the file, as the header comment describes. Call
    // it once, before the first change is saved.
    StateFileOpening Open();

    // The commanded state of a controller as loaded or recorded; false when there is none.
    bool Get(const std::string& name, CommandedController& out) const;

    // Takes a controller's whole commanded state into memory at once and queues it for the next
    // write; `done` is called on the writer thread once the write that holds the change is over
    // (durable, or not with the reason). `done` must return quickly: the next batch waits for it.
    // A change reported not durable stays in memory and goes to the disk with the next write that
    // succeeds (the writer's retry or a later change); it was not saved when it was answered.
    void Commit(const std::string& name, const CommandedController& state, SaveCallback done);
    // The same; the future is ready once the change is durable or known not to be.
    std::future<SaveResult> Commit(const std::string& name, const CommandedController& state);
    // The same, waiting: returns once the change is durable or known not to be.
    SaveResult Save(const std::string& name, const CommandedController& state);

    // The storage fault (if any) and the counts of writes.
    StorageStatus Storage() const;

    // The JSON text of a state (also used by the tests to check files).
    static std::string ToJson(const std::map<std::string, CommandedController>& all);
    // Parses a state text into `all`, keeping every usable value: a value that cannot be used is
    // dropped and named in `dropped` (one line each). False with the reason when the text is not
    // a state file at all (not JSON, not version 1, no controllers object); `all` is then empty.
    static bool FromJson(const std::string& text, std::map<std::string, CommandedController>& all,
                         std::vector<std::string>& dropped, std::string& error);

private:
    void RunWriter();
    void EnterFault(const std::string& reason);

    const std::string m_path;
    const StateFileOptions m_options;

    mutable std::mutex m_mutex; // guards everything below; never held across a write or a flush
    std::condition_variable m_wake;
    std::map<std::string, CommandedController> m_all;
    std::vector<SaveCallback> m_waiting; // changes taken since the writer last took a batch
    bool m_unsaved = false;              // memory holds changes the file does not (a write failed)
    bool m_stop = false;
    std::string m_refused; // Open refused the path: never written
    StorageStatus m_storage;
    std::thread m_writer;
};

} // namespace lcstation
