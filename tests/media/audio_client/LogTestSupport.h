#pragma once

// A temporary stream whose written text the log tests read back.

#include <cctype>
#include <cstdio>
#include <string>
#include <unistd.h>

class CapturedStream {
public:
    CapturedStream() : file_(tmpfile()) {}
    ~CapturedStream()
    {
        if (file_)
            fclose(file_);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    FILE* file() const { return file_; }

    // Everything written so far.
    std::string text() const
    {
        fflush(file_);
        std::string result;
        rewind(file_);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0)
            result.append(buffer, n);
        fseek(file_, 0, SEEK_END);
        return result;
    }

private:
    FILE* file_;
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
                while (micro + 1 + digits < result.size() && isdigit(static_cast<unsigned char>(result[micro + 1 + digits])))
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
