#pragma once

// A test fixture that keeps the lines the kit logs as errors, for the test to check, from SetUp
// to TearDown; warnings are printed, not kept.

#include "media/kit_adaptations/logging.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kit_error_lines_test {

class KitErrorLinesTest : public ::testing::Test {
protected:
    struct Errors {
        std::vector<std::string> lines;
        static void collect(const char* text, int severity, const char*, int, void* user)
        {
            if (severity == rtc::LS_ERROR)
                static_cast<Errors*>(user)->lines.push_back(text);
        }
    };

    void SetUp() override
    {
        rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
        rtc::LogMessage::SetLogCallback(Errors::collect, &errors);
    }
    void TearDown() override
    {
        rtc::LogMessage::SetLogCallback(nullptr, nullptr);
        rtc::LogMessage::LogToDebug(rtc::LS_INFO);
    }

    Errors errors;
};

} // namespace kit_error_lines_test
