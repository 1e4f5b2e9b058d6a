#pragma once
// A log file that never grows past a cap: when the next line would take it over, the file
// becomes "<name>.1" (replacing the one before) and a new one starts; a file that cannot move
// starts again empty in place. Whole lines only; safe to
// call from any thread (Qt's message handler is).

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace panoply::host {

// Each process's log file's cap; it keeps one older file beside it.
inline constexpr std::size_t kLogFileBytes = 4u << 20;

class RotatingLogFile {
public:
    RotatingLogFile(std::filesystem::path path, std::size_t maxBytes);
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    // Writes one line (a newline is added); false when the file cannot be written.
    bool write(const std::string& line);
    const std::filesystem::path& path() const { return path_; }

private:
    bool open();
    bool rotate();

    std::mutex lock_;
    std::filesystem::path path_;
    std::size_t max_;
    std::FILE* file_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace panoply::host
