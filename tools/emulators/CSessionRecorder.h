#pragma once

// Records the traffic of an emulator session to a text file, one time-stamped chunk a line:
//   # lightcontrol session MODEL
//   12.345 in 4C 31 31 32 38 0D 0A
//   13.002 out 52 31 4F 4B 0D 0A
// (milliseconds since the start, "in" = from the driver, "out" = from the controller), and reads
// such a file back for replay. The recorder owns its file; it may be fed from any thread.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace lcemu {

struct RecordedChunk {
    double ms = 0.0;
    bool fromDriver = true;
    std::string bytes;
};

class CSessionRecorder {
public:
    CSessionRecorder() = default;
    CSessionRecorder(const CSessionRecorder&) = delete;
    CSessionRecorder& operator=(const CSessionRecorder&) = delete;
    ~CSessionRecorder();

    bool Open(const std::string& path, const std::string& model, std::string& error);
    void Record(bool fromDriver, const std::string& bytes);
    void Close();

    // Reads a recording file; false with the line that could not be read, or for a path that is
    // a folder or a file without any chunk (empty, or comments only).
    static bool Load(const std::string& path, std::string& model,
                     std::vector<RecordedChunk>& chunks, std::string& error);
    // Reads a recording from its text (source names it in errors: "session.rec:3: ..."). A line
    // is a comment (#), empty, or a chunk: a time from 0 to 10^15 ms, "in" or "out", and one or
    // more bytes of exactly two hexadecimal digits. Anything else is refused with its line
    // number, and so is a time earlier than the chunk's before it (the recorder writes them from
    // one monotonic clock). model is the name of the "# lightcontrol session" line without
    // blanks around it, empty if there is none.
    static bool Parse(const std::string& text, const std::string& source, std::string& model,
                      std::vector<RecordedChunk>& chunks, std::string& error);

private:
    std::mutex m_mutex;
    std::FILE* m_file = nullptr;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace lcemu
