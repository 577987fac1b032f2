#pragma once

// Helpers of the codec tests: an owned codec record and the lines its logger delivered.

#include "codec.h"
#include "qlog_logger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

struct CodecDeleter {
    void operator()(codec_t* codec) const { codec_free(codec); }
};
using CodecPtr = std::unique_ptr<codec_t, CodecDeleter>;

// A logger that keeps every line with its level.
class LogLines {
public:
    struct Line {
        int level;
        std::string text;
    };

    LogLines()
    {
        qlog_logger_create(&logger_);
        logger_->set_callback(logger_, collect, this);
    }
    ~LogLines() { logger_->destroy(logger_); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    qlog_logger* logger() const { return logger_; }
    const std::vector<Line>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

private:
    static void collect(int level, const char* text, void* self)
    {
        static_cast<LogLines*>(self)->lines_.push_back({level, text});
    }

    qlog_logger* logger_ = nullptr;
    std::vector<Line> lines_;
};

// A record initialised for the mode (the test fails when that does not work).
inline CodecPtr makeCodec(int mode, qlog_logger* logger = nullptr)
{
    CodecPtr codec(codec_alloc());
    EXPECT_NE(codec, nullptr);
    if (codec) {
        EXPECT_EQ(codec_init(codec.get(), mode, logger), 0) << "mode " << mode;
    }
    return codec;
}
