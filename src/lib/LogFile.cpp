#include "LogFile.h"

namespace panoply::host {

RotatingLogFile::RotatingLogFile(std::filesystem::path path, std::size_t maxBytes)
    : path_(std::move(path)), max_(maxBytes) {}

RotatingLogFile::~RotatingLogFile() {
    if (file_)
        std::fclose(file_);
}

bool RotatingLogFile::open() {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
#ifdef _WIN32
    file_ = _wfopen(path_.c_str(), L"ab");
#else
    file_ = std::fopen(path_.c_str(), "ab");
#endif
    if (!file_)
        return false;
    const auto size = std::filesystem::file_size(path_, ec);
    // Appending continues a file left by an earlier run, so its bytes count towards the cap.
    size_ = ec ? 0 : std::size_t(size);
    return true;
}

bool RotatingLogFile::rotate() {
    std::fclose(file_);
    file_ = nullptr;
    std::filesystem::path older = path_;
    older += ".1";
    std::error_code ec;
    // The full file becomes the older one. Renaming onto an existing file fails on Windows: the
    // older one goes first then, and only when the full one can be moved at all.
    std::filesystem::rename(path_, older, ec);
    if (ec) {
        std::error_code gone;
        std::filesystem::remove(older, gone);
        std::filesystem::rename(path_, older, ec);
    }
    if (!ec)
        return open();
    // Another program holds the full file so that it cannot move (a viewer, a virus scanner):
    // it starts again empty in place, so that the cap holds all the same.
#ifdef _WIN32
    file_ = _wfopen(path_.c_str(), L"wb");
#else
    file_ = std::fopen(path_.c_str(), "wb");
#endif
    size_ = 0;
    return file_ != nullptr;
}

bool RotatingLogFile::write(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_ && !open())
        return false;
    const std::size_t need = line.size() + 1;
    if (size_ > 0 && size_ + need > max_ && !rotate())
        return false; // nothing past the cap, whatever holds the file
    const bool ok =
        std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fputc('\n', file_) != EOF;
    std::fflush(file_);
    size_ += need;
    return ok;
}

} // namespace panoply::host
