/*
 * Writes session traffic as text lines and reads such text back into chunks. Open, Record and
 * Close share the file and the start time under m_mutex, and Record does nothing while no file is
 * open. Load and Parse are static and touch no recorder: Load reads the whole file and hands the
 * text to Parse, which checks it line by line and stops at the first bad one.
 */
#include "tools/emulators/CSessionRecorder.h"

#include "tools/emulators/CEmulatorRunner.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lcemu {

CSessionRecorder::~CSessionRecorder() {
    Close();
}

bool CSessionRecorder::Open(const std::string& path, const std::string& model, std::string& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Opening again ends the previous recording first. If the new file cannot be opened, m_file is
    // null and later chunks are dropped.
    if (m_file)
        std::fclose(m_file);
    m_file = std::fopen(path.c_str(), "w");
    if (!m_file) {
        error = "cannot write " + path;
        return false;
    }
    std::fprintf(m_file, "# lightcontrol session %s\n", model.c_str());
    std::fflush(m_file);
    // The clock starts while the lock is held, so a Record that finds the new file also finds its
    // start time.
    m_start = std::chrono::steady_clock::now();
    return true;
}

void CSessionRecorder::Record(bool fromDriver, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file || bytes.empty())
        return;
    // The time is taken under the lock, so chunks from several threads are written in time order;
    // Parse refuses a time that goes back.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start)
            .count();
    std::fprintf(m_file, "%.3f %s %s\n", ms, fromDriver ? "in" : "out", HexText(bytes).c_str());
    // Flushing after each chunk hands it to the system at once, so it does not wait in the buffer
    // for Close.
    std::fflush(m_file);
}

void CSessionRecorder::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    // Clearing the pointer lets Close run again, as it does when the destructor follows an
    // explicit call.
    m_file = nullptr;
}

bool CSessionRecorder::Load(const std::string& path, std::string& model,
                            std::vector<RecordedChunk>& chunks, std::string& error) {
    // With an error_code the folder test does not throw; if it fails it returns false, and opening
    // the file below decides.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = path + " is a folder, not a recording";
        return false;
    }
    // Binary mode leaves the line ends as they are in the file; Parse drops a CR itself.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    if (!Parse(text.str(), path, model, chunks, error))
        return false;
    // Nothing to play back: a replay of it would "match" whatever the driver does not send.
    if (chunks.empty()) {
        error = path + " is empty: it holds no recorded chunk";
        return false;
    }
    return true;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A time stamp: digits with at most one decimal point, nothing else, at most 10^15.
bool ParseTime(const std::string& word, double& ms) {
    // Accepts "12.345", "7" and "7."; refuses "." for want of a digit, and "-5" and "1e3" for
    // their other characters.
    if (word.empty() || word.size() > 32)
        return false;
    bool point = false, digit = false;
    for (char c : word) {
        if (c == '.' && !point)
            point = true;
        else if (c >= '0' && c <= '9')
            digit = true;
        else
            return false;
    }
    if (!digit)
        return false;
    ms = std::strtod(word.c_str(), nullptr);
    // Up to 10^15 ms (some 30000 years), which the recorder's "%.3f" writes back in 20
    // characters: a time read is one that reads again once written.
    return ms <= 1e15;
}

} // namespace

bool CSessionRecorder::Parse(const std::string& text, const std::string& source, std::string& model,
                             std::vector<RecordedChunk>& chunks, std::string& error) {
    chunks.clear();
    model.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    std::string lastTime; // as written, for the message on a time that goes back
    // A refusal drops the chunks read so far, so the caller never gets part of a recording. The
    // model may already be set from an earlier line.
    auto refuse = [&](const std::string& why) {
        error = source + ":" + std::to_string(number) + ": " + why;
        chunks.clear();
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '#') {
            const std::string tag = "# lightcontrol session ";
            if (line.compare(0, tag.size(), tag) == 0) {
                // No model name starts or ends with a blank: blanks around it (an editor's, a
                // line end converted twice) are dropped, so the name is found in the table.
                const size_t first = line.find_first_not_of(" \t\r", tag.size());
                // The tag is 23 characters long: with "AB " after it, first is 23 and the last
                // non-blank is at 24, so 24 + 1 - 23 = 2 characters are kept.
                model = first == std::string::npos
                            ? std::string()
                            : line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
            }
            continue;
        }
        std::istringstream words(line);
        std::string time, direction;
        // A missing word stays empty and is refused by the checks below, so a line of blanks alone
        // is an error while an empty one is skipped.
        words >> time >> direction;
        RecordedChunk chunk;
        if (!ParseTime(time, chunk.ms))
            return refuse("'" + time + "' is not a time in milliseconds");
        if (direction != "in" && direction != "out")
            return refuse("the direction must be 'in' or 'out', not '" + direction + "'");
        chunk.fromDriver = direction == "in";
        for (std::string hex; words >> hex;) {
            // The size test comes first so that hex[1] exists. "0D" gives 0 and 13, hence the byte
            // 13; "D" gives -1 and is refused.
            const int hi = hex.size() == 2 ? HexValue(hex[0]) : -1;
            const int lo = hex.size() == 2 ? HexValue(hex[1]) : -1;
            if (hi < 0 || lo < 0)
                return refuse("bad byte '" + hex + "' (two hexadecimal digits, as 0D)");
            chunk.bytes += static_cast<char>(hi * 16 + lo);
        }
        if (chunk.bytes.empty())
            return refuse("a chunk without bytes");
        // Equal times pass, as two chunks can fall within the same thousandth of a millisecond.
        if (!chunks.empty() && chunk.ms < chunks.back().ms)
            return refuse("the time " + time + " goes back before the chunk above it (" + lastTime +
                          ")");
        chunks.push_back(chunk);
        lastTime = time;
    }
    return true;
}

} // namespace lcemu
