#pragma once

// Helpers of the video client's tests: the lines of the video log sink, collected while a capture
// lives (it installs itself as the log function and removes itself at the end).

#include "media/media_client/video_client/video_log.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace videotest {

class VideoLogCapture {
public:
    explicit VideoLogCapture(bool timeStamps = false)
    {
        video_client_set_log_time_stamps(timeStamps ? 1 : 0);
        video_client_set_log_function(&VideoLogCapture::collect, this);
    }
    ~VideoLogCapture()
    {
        video_client_set_log_function(nullptr, nullptr);
        video_client_set_log_time_stamps(0);
    }
    VideoLogCapture(const VideoLogCapture&) = delete;
    VideoLogCapture& operator=(const VideoLogCapture&) = delete;

    std::vector<std::pair<int, std::string>> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Lines that contain the text.
    std::vector<std::pair<int, std::string>> containing(const std::string& text) const
    {
        std::vector<std::pair<int, std::string>> found;
        for (const auto& line : lines())
            if (line.second.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            for (const auto& line : m_lines)
                if (line.second.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }

    // The log function and its user data, for code that installs its own (a video service does).
    static void collect(int level, const char* line, void* self)
    {
        auto* capture = static_cast<VideoLogCapture*>(self);
        std::lock_guard<std::mutex> lock(capture->m_mutex);
        capture->m_lines.emplace_back(level, line);
        capture->m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::pair<int, std::string>> m_lines;
};

} // namespace videotest
