/*
 * Turns commanded levels into JSON and back, and keeps them on disk through one writer thread.
 * Open loads the file once. Commit then puts each change into m_all and queues its callback, and
 * RunWriter takes the queued callbacks with a copy of the map, writes the whole file with no lock
 * held, and answers them. On loading, text passes through QuoteOutOfRangeNumbers before the JSON
 * reader, and each channel through ChannelOf and LevelOf, which drop single bad values instead of
 * the whole file. m_mutex guards the map, the queue and the fault state shared by callers and
 * writer.
 */
#include "station/CStationStateFile.h"

#include "platform/internal/AtomicFile.h"
#include "station/CStationHistogram.h"
#include "station/CStationLog.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>

namespace lcstation {

using nlohmann::json;

namespace {

// Marks a number the JSON reader could not hold (see QuoteOutOfRangeNumbers).
const char kOutOfRange = '\x01';

// A plain comparison, so a byte above 127 (negative where char is signed) is simply no digit;
// std::isdigit would need a cast first.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Wider than the JSON grammar: it takes these characters in any order, so "1-2" is one token.
// IsJsonNumber judges the grammar afterwards.
bool InNumber(char c) {
    return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(const std::string& t) {
    // The cursor moves over each part of the grammar in turn, and the token is a number if the
    // cursor ends exactly at its end. For "-1.5e3" it stands at 1, 2, 4 and 6 after the sign,
    // integer, fraction and exponent.
    size_t i = 0;
    if (i < t.size() && t[i] == '-')
        ++i;
    if (i >= t.size() || !IsDigit(t[i]))
        return false;
    // A leading zero ends the integer part, so for "01" the cursor stays at 1 and the last
    // comparison fails.
    if (t[i++] != '0')
        while (i < t.size() && IsDigit(t[i]))
            ++i;
    if (i < t.size() && t[i] == '.') {
        // A point needs a digit after it: "1." fails here.
        if (++i >= t.size() || !IsDigit(t[i]))
            return false;
        while (i < t.size() && IsDigit(t[i]))
            ++i;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        if (++i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (i >= t.size() || !IsDigit(t[i]))
            return false;
        while (i < t.size() && IsDigit(t[i]))
            ++i;
    }
    // Leftover characters make it no number: for "1-2" the cursor stops at 1 of 3.
    return i == t.size();
}

// The JSON reader refuses a whole text for one number beyond the range of a double (1e400). Such
// a number becomes a marked string here, so it is dropped as one unusable value and the rest of
// the file is kept. Strings and everything else pass unchanged.
std::string QuoteOutOfRangeNumbers(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Digits inside a string must stay as they are: a controller named "ring 1e400" keeps its
    // name.
    bool inString = false;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (inString) {
            out += c;
            // A backslash is copied together with the character after it, so an escaped quote does
            // not end the string.
            if (c == '\\' && i + 1 < text.size()) {
                out += text[i + 1];
                i += 2;
                continue;
            }
            inString = c != '"';
            ++i;
            continue;
        }
        if (c != '-' && !IsDigit(c)) {
            inString = c == '"';
            out += c;
            ++i;
            continue;
        }
        // The first character already belongs to a number, so the token has at least one character
        // and the outer loop moves on.
        size_t end = i;
        while (end < text.size() && InNumber(text[end]))
            ++end;
        const std::string token = text.substr(i, end - i);
        double value = 0;
        const auto parsed = std::from_chars(token.data(), token.data() + token.size(), value);
        // Both tests are needed: from_chars reads a prefix, so "1e400-5" is out of range too, but
        // it is not JSON and stays unquoted for the reader to refuse. A plain 1e400 becomes a
        // string holding the mark and then 1e400.
        if (parsed.ec == std::errc::result_out_of_range && IsJsonNumber(token))
            out += "\"\\u0001" + token + "\""; // kOutOfRange, escaped as JSON wants it
        else
            out += token;
        i = end;
    }
    return out;
}

// A number the JSON reader could not hold, marked by QuoteOutOfRangeNumbers.
bool IsOutOfRange(const json& value) {
    // The type is tested first because get_ref throws when the value is not a string.
    return value.is_string() && !value.get_ref<const std::string&>().empty() &&
           value.get_ref<const std::string&>()[0] == kOutOfRange;
}

// A value as the operator wrote it, shortened, for a note.
std::string Shown(const json& value) {
    // The mark is cut off, so 1e400 shows as it was written, without quotes. The replace handler
    // matters because dump throws on invalid UTF-8 by default.
    std::string text = IsOutOfRange(value)
                           ? value.get_ref<const std::string&>().substr(1)
                           : value.dump(-1, ' ', false, json::error_handler_t::replace);
    // A text of 50 becomes its first 37 characters and three dots, 40 in all.
    if (text.size() > 40)
        text = text.substr(0, 37) + "...";
    return text;
}

// A level is a number from 0 to INT_MAX, decimals kept for the models that take them (each
// model's range and decimals are checked where it is used).
bool LevelOf(const json& value, double& level) {
    // Unsigned is tested first because is_number_integer is true for unsigned values as well, and
    // one above the signed 64-bit range must not be read as signed. 2147483647 is taken here,
    // 2147483648 is refused.
    if (value.is_number_unsigned()) {
        const auto v = value.get<unsigned long long>();
        if (v > static_cast<unsigned long long>(INT_MAX))
            return false;
        level = static_cast<double>(v);
        return true;
    }
    // The reader stores a whole number with a minus sign as signed, so -5 comes here and is
    // refused.
    if (value.is_number_integer()) {
        const auto v = value.get<long long>();
        if (v < 0 || v > INT_MAX)
            return false;
        level = static_cast<double>(v);
        return true;
    }
    // Numbers written with a point or an exponent: 37.5 stays 37.5, and 1e3 gives 1000.
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (!std::isfinite(v) || v < 0 || v > INT_MAX)
            return false;
        level = v;
        return true;
    }
    return false;
}

// One channel entry; a value that cannot be used is left "never commanded" and named.
CommandedChannel ChannelOf(const json& entry, const std::string& where,
                           std::vector<std::string>& dropped) {
    CommandedChannel c;
    // The entry still yields a channel, with both values at -1, so the channels after it keep
    // their numbers.
    if (!entry.is_object()) {
        dropped.push_back(where + " is " + Shown(entry) + ", not a channel; dropped");
        return c;
    }
    const auto level = entry.find("level");
    // Missing and null pass without a note, since ToJson writes null for a level never commanded.
    // When LevelOf refuses, it leaves c.level at -1.
    if (level != entry.end() && !level->is_null() && !LevelOf(*level, c.level))
        dropped.push_back(where + ": level " + Shown(*level) +
                          (IsOutOfRange(*level) ? " is out of range" : " is no number from 0") +
                          "; dropped");
    const auto on = entry.find("on");
    if (on != entry.end() && on->is_boolean())
        c.on = on->get<bool>() ? 1 : 0;
    else if (on != entry.end() && !on->is_null())
        dropped.push_back(where + ": on " + Shown(*on) + " is no boolean; dropped");
    return c;
}

} // namespace

// The whole map becomes one text, the exact counterpart of FromJson: a -1 is written as null and
// comes back as -1.
std::string CStationStateFile::ToJson(const std::map<std::string, CommandedController>& all) {
    json controllers = json::object();
    for (const auto& [name, state] : all) {
        json channels = json::array();
        // Whole levels are written as integers, so 200 appears as 200 and not 200.0, while 37.5
        // keeps its decimals.
        for (const CommandedChannel& ch : state.channels)
            channels.push_back({{"level", ch.level < 0 ? json(nullptr)
                                          : std::floor(ch.level) == ch.level
                                              ? json(static_cast<long long>(ch.level))
                                              : json(ch.level)},
                                {"on", ch.on < 0 ? json(nullptr) : json(ch.on == 1)}});
        controllers[name] = {{"model", state.model}, {"channels", channels}};
    }
    // Invalid UTF-8 in a name is replaced instead of throwing: RunWriter calls this on its own
    // thread, where an uncaught exception would end the process.
    return json{{"version", 1}, {"controllers", controllers}}.dump(1, ' ', false,
                                                                   json::error_handler_t::replace) +
           "\n";
}

// Two grades of failure: a text that is no state file returns false, a single bad value only adds
// a line to `dropped`. `error` is written just when the result is false, and Open relies on that
// when it tests it for being empty.
bool CStationStateFile::FromJson(const std::string& text,
                                 std::map<std::string, CommandedController>& all,
                                 std::vector<std::string>& dropped, std::string& error) {
    all.clear();
    dropped.clear();
    // With exceptions switched off, a syntax error gives a discarded value, tested next.
    const json doc = json::parse(QuoteOutOfRangeNumbers(text), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "not JSON";
        return false;
    }
    const auto version = doc.find("version");
    const auto controllers = doc.find("controllers");
    // The order matters: the version is looked at only once it is known to be there. An integer is
    // required, so 1.0 and "1" are refused.
    if (version == doc.end() || !version->is_number_integer() || *version != 1 ||
        controllers == doc.end() || !controllers->is_object()) {
        error = "not a station state file (version 1 with controllers)";
        return false;
    }
    for (const auto& [name, entry] : controllers->items()) {
        const std::string where = "controller '" + name + "'";
        // Points into `doc`, which outlives the loop. The key is checked with contains first,
        // because operator[] on a const object requires it to exist.
        const json* channels = nullptr;
        if (entry.is_object() && entry.contains("channels") && entry["channels"].is_array())
            channels = &entry["channels"];
        if (!channels) {
            dropped.push_back(where + " has no channels; dropped");
            continue;
        }
        CommandedController state;
        const auto model = entry.find("model");
        // A model of the wrong type drops the entry; a missing one leaves state.model empty, and
        // the worker then compares that with its own model name.
        if (model != entry.end() && !model->is_string()) {
            dropped.push_back(where + ": model " + Shown(*model) + " is no text; dropped");
            continue;
        }
        if (model != entry.end())
            state.model = model->get<std::string>();
        // The position in the array is the channel number, so an unusable channel still takes its
        // place.
        for (size_t ch = 0; ch < channels->size(); ++ch)
            state.channels.push_back(
                ChannelOf((*channels)[ch], where + " channel " + std::to_string(ch), dropped));
        all[name] = std::move(state);
    }
    return true;
}

CStationStateFile::CStationStateFile(std::string path, StateFileOptions options)
    : m_path(std::move(path)), m_options(options) {
    // Started in the constructor's body, when every member RunWriter uses exists. Without a path
    // there is no thread, hence the joinable test in the destructor.
    if (!m_path.empty())
        m_writer = std::thread([this] { RunWriter(); });
}

CStationStateFile::~CStationStateFile() {
    {
        // Set under the lock, so the writer cannot test m_stop and then fall asleep just before
        // the wake-up.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
}

// Reading, moving aside, cleaning up and probing run without the lock; the result is put in place
// under it at the end.
StateFileOpening CStationStateFile::Open() {
    StateFileOpening opening;
    if (m_path.empty())
        return opening;
    // Ends the start with nothing loaded. m_refused makes RunWriter answer each later change with
    // this reason without touching the disk. The lambda takes m_mutex itself, so it must not be
    // called with that lock held.
    auto refuse = [&](const std::string& reason) {
        opening.verdict = StateFileVerdict::Refused;
        opening.reason = reason;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refused = reason;
        EnterFault(m_refused);
        return opening;
    };
    std::string text, error;
    std::map<std::string, CommandedController> loaded;
    const lcwin::FileReadResult read =
        lcwin::ReadRegularFile(m_path, m_options.maxBytes, text, error);
    if (read == lcwin::FileReadResult::NotRegular || read == lcwin::FileReadResult::TooLarge)
        return refuse(error);
    std::vector<std::string> dropped;
    if (read == lcwin::FileReadResult::Read && !FromJson(text, loaded, dropped, error))
        error = m_path + " is " + error;
    if (read == lcwin::FileReadResult::Failed || !error.empty()) {
        // Unreadable or no state file at all: kept for the operator, never overwritten.
        std::string moveError;
        const std::string aside = lcwin::MoveAside(m_path, moveError);
        if (aside.empty())
            return refuse(error + ", and it cannot be kept aside: " + moveError);
        loaded.clear();
        opening.notes.push_back(error + "; kept as " + aside +
                                ", starting with no commanded levels");
    } else if (!dropped.empty()) {
        for (const std::string& line : dropped)
            opening.notes.push_back(m_path + ": " + line);
        // The next write replaces the file: its unusable values stay readable in the copy.
        std::string copyError;
        // The copy is made from the text already read and the original stays in place. If it
        // fails, that is a note and the start goes on.
        const std::string copy = lcwin::CopyAside(m_path, text, copyError);
        opening.notes.push_back(copy.empty() ? "the file as it was could not be kept: " + copyError
                                             : "the file as it was is kept as " + copy);
    }
    std::vector<std::string> failures;
    // Reached only when the path was not refused, so nothing is removed beside a path that points
    // at the wrong thing.
    for (const std::string& removed : lcwin::RemoveStaleTemporaries(m_path, failures))
        opening.notes.push_back("removed " + removed + ", left by a writer that was killed");
    for (const std::string& failure : failures)
        opening.notes.push_back(failure);
    std::string probeError;
    const bool writable = lcwin::ProbeFolderWritable(m_path, probeError);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces the whole map: a change committed before this point would be lost from memory.
    m_all = std::move(loaded);
    // Unlike a refusal this leaves m_refused empty, so the writer tries the disk with the next
    // change, and one successful write ends the fault.
    if (!writable) {
        opening.verdict = StateFileVerdict::Degraded;
        opening.reason = "the state file's folder cannot be written: " + probeError;
        EnterFault(opening.reason);
    }
    return opening;
}

bool CStationStateFile::Get(const std::string& name, CommandedController& out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_all.find(name);
    if (it == m_all.end())
        return false;
    out = it->second;
    return true;
}

void CStationStateFile::Commit(const std::string& name, const CommandedController& state,
                               SaveCallback done) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The entry is replaced whole. Of two changes to one controller before a write the later
        // one is written, and both callers are answered by that write.
        m_all[name] = state;
        if (!m_path.empty()) {
            // Queued under the same lock that changed m_all, so a batch never holds a callback
            // whose change is not in the snapshot taken with it.
            m_waiting.push_back(std::move(done));
            m_wake.notify_one();
            return;
        }
    }
    // Memory only: the callback runs on the caller's thread, after the lock is released, so it may
    // ask the store again.
    if (done)
        done(SaveResult{true, std::string()});
}

std::future<SaveResult> CStationStateFile::Commit(const std::string& name,
                                                  const CommandedController& state) {
    // Shared because std::function must be copyable and a promise is not.
    auto promise = std::make_shared<std::promise<SaveResult>>();
    std::future<SaveResult> result = promise->get_future();
    Commit(name, state, [promise](const SaveResult& saved) { promise->set_value(saved); });
    return result;
}

// Must not be called from a SaveCallback: the writer thread would wait for itself.
SaveResult CStationStateFile::Save(const std::string& name, const CommandedController& state) {
    return Commit(name, state).get();
}

StorageStatus CStationStateFile::Storage() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_storage;
}

// The caller holds m_mutex. The start time is set on entering the fault only, so repeated failures
// keep it while the reason follows the latest one.
void CStationStateFile::EnterFault(const std::string& reason) {
    if (!m_storage.fault)
        m_storage.faultSinceMs = UnixMillis();
    m_storage.fault = true;
    m_storage.reason = reason;
}

void CStationStateFile::RunWriter() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Work: changes waiting, or (in the storage fault) changes the file lacks, retried after
        // a pause. Stopping writes what is pending once more.
        const auto due = [&] { return m_stop || !m_waiting.empty(); };
        // A refused path is not retried: its answer would not change.
        const bool retry = m_unsaved && m_refused.empty();
        if (retry)
            m_wake.wait_for(lock, std::chrono::milliseconds(m_options.retryMs), due);
        else
            m_wake.wait(lock, due);
        // A timed-out retry passes on with an empty batch and writes again. Without a retry and
        // without changes only a stop can have ended the wait.
        if (m_waiting.empty() && !retry) {
            if (m_stop)
                return;
            continue;
        }
        std::vector<SaveCallback> batch;
        batch.swap(m_waiting);
        // Copied under the same lock as the batch, so the file matches the changes that are
        // answered with it.
        const std::map<std::string, CommandedController> snapshot = m_all;
        const std::string refused = m_refused;
        lock.unlock();

        SaveResult result;
        if (refused.empty()) {
            const auto started = std::chrono::steady_clock::now();
            result.durable = lcwin::ReplaceFileAtomically(m_path, ToJson(snapshot), result.error);
            if (m_options.writeTimes)
                m_options.writeTimes->Observe(std::chrono::steady_clock::now() - started);
        } else {
            result.error = refused;
        }
        if (!result.durable)
            result.error = "not saved: " + result.error;

        // The status is updated before the callbacks run, so one that calls Storage sees the
        // outcome of its own write.
        lock.lock();
        if (result.durable) {
            m_storage.fault = false;
            m_storage.reason.clear();
            m_storage.faultSinceMs = 0;
            ++m_storage.writes;
            m_storage.changesSaved += batch.size();
            m_unsaved = false;
        } else {
            EnterFault(result.error);
            m_unsaved = refused.empty();
            if (refused.empty())
                ++m_storage.failedWrites;
        }
        // Released because callbacks may call Storage or Commit, which take this lock.
        lock.unlock();
        for (SaveCallback& done : batch)
            if (done)
                done(result);
        lock.lock();
        // Changes that arrived during the last write get one more round. A failed write does not
        // keep the thread alive, so a full disk cannot hold up the stop.
        if (m_stop && m_waiting.empty())
            return;
    }
}

} // namespace lcstation
