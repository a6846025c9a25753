#include "tools/emulators/CSessionRecorder.h"

#include "tools/emulators/CEmulatorRunner.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lcemu {

CSessionRecorder::~CSessionRecorder() {
    Close();
}

bool CSessionRecorder::Open(const std::string& path, const std::string& model, std::string& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_file = std::fopen(path.c_str(), "w");
    if (!m_file) {
        error = "cannot write " + path;
        return false;
    }
    std::fprintf(m_file, "# lightcontrol session %s\n", model.c_str());
    std::fflush(m_file);
    m_start = std::chrono::steady_clock::now();
    return true;
}

void CSessionRecorder::Record(bool fromDriver, const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file || bytes.empty())
        return;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start)
            .count();
    std::fprintf(m_file, "%.3f %s %s\n", ms, fromDriver ? "in" : "out", HexText(bytes).c_str());
    std::fflush(m_file);
}

void CSessionRecorder::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

bool CSessionRecorder::Load(const std::string& path, std::string& model,
                            std::vector<RecordedChunk>& chunks, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    chunks.clear();
    model.clear();
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (line.empty())
            continue;
        if (line[0] == '#') {
            const std::string tag = "# lightcontrol session ";
            if (line.compare(0, tag.size(), tag) == 0)
                model = line.substr(tag.size());
            continue;
        }
        std::istringstream words(line);
        RecordedChunk chunk;
        std::string direction;
        if (!(words >> chunk.ms >> direction) || (direction != "in" && direction != "out")) {
            error = path + ":" + std::to_string(number) + ": not a recorded chunk";
            return false;
        }
        chunk.fromDriver = direction == "in";
        for (std::string hex; words >> hex;) {
            char* end = nullptr;
            const unsigned long b = std::strtoul(hex.c_str(), &end, 16);
            if (hex.size() != 2 || !end || *end != '\0' || b > 0xFF) {
                error = path + ":" + std::to_string(number) + ": bad byte " + hex;
                return false;
            }
            chunk.bytes += static_cast<char>(b);
        }
        chunks.push_back(chunk);
    }
    return true;
}

} // namespace lcemu
