#pragma once

// Log capture for the tests: a temporary stream whose written text the log tests read back, and
// a logger that keeps the lines the media modules hand it.

#include "media/audio_client/base/qlog_logger.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

class CapturedStream {
public:
    CapturedStream() : m_file(tmpfile()) { }
    ~CapturedStream()
    {
        if (m_file)
            fclose(m_file);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    FILE* file() const { return m_file; }

    // Everything written so far.
    std::string text() const
    {
        fflush(m_file);
        std::string result;
        rewind(m_file);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, m_file)) > 0)
            result.append(buffer, n);
        fseek(m_file, 0, SEEK_END);
        return result;
    }

private:
    FILE* m_file;
};

inline std::string threadNumberText()
{
    return std::to_string(gettid());
}

// The text with the time stamp at the start of each line replaced by "YYYY-mm-dd HH:MM:SS",
// and its microseconds (when present) by ".uuuuuu", so that whole lines compare exactly.
// A line without a well-formed stamp is left as it is (and so fails the comparison).
inline std::string maskTimeStamps(const std::string& text)
{
    static const char shape[] = "dddd-dd-dd dd:dd:dd";
    static const char mask[] = "YYYY-mm-dd HH:MM:SS";
    std::string result = text;
    size_t line = 0;
    while (line < result.size()) {
        size_t i = 0;
        for (; shape[i] && line + i < result.size(); ++i) {
            char c = result[line + i];
            if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(c)) : c != shape[i])
                break;
        }
        if (!shape[i]) {
            result.replace(line, i, mask);
            size_t micro = line + i;
            size_t digits = 0;
            if (micro < result.size() && result[micro] == '.') {
                while (micro + 1 + digits < result.size()
                       && isdigit(static_cast<unsigned char>(result[micro + 1 + digits])))
                    ++digits;
                if (digits == 6)
                    result.replace(micro, 7, ".uuuuuu");
            }
        }
        size_t end = result.find('\n', line);
        if (end == std::string::npos)
            break;
        line = end + 1;
    }
    return result;
}

// A logger that keeps every line with its level; lines may come from any thread.
class CollectingLogger {
public:
    struct Line {
        int level;
        std::string text;
    };

    CollectingLogger()
    {
        EXPECT_EQ(qlog_logger_create(&m_logger), 0);
        m_logger->set_callback(m_logger, collect, this);
    }
    ~CollectingLogger() { m_logger->destroy(m_logger); }
    CollectingLogger(const CollectingLogger&) = delete;
    CollectingLogger& operator=(const CollectingLogger&) = delete;

    qlog_logger* logger() const { return m_logger; }
    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> result;
        for (const Line& line : lines())
            result.push_back(line.text);
        return result;
    }
    // Whether a line holds the text.
    bool has(const std::string& text) const
    {
        for (const Line& line : lines()) {
            if (line.text.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    // Whether a line, written as "LEVEL text" with its level's name, holds the text.
    bool hasTagged(const std::string& text) const
    {
        for (const Line& line : lines()) {
            if ((std::string(qlog_logger_level_name(line.level)) + " " + line.text).find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    static void collect(int level, const char* text, void* self)
    {
        auto* collecting = static_cast<CollectingLogger*>(self);
        std::lock_guard<std::mutex> lock(collecting->m_mutex);
        collecting->m_lines.push_back({level, text});
    }

    qlog_logger* m_logger = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};
