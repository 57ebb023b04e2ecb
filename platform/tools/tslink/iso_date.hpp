// A date value of the wire (days since 30 December 1899, the time of day
// as the fraction) as ISO 8601 local time, for tslink's output; empty
// outside the years 100 to 9999.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace tslink {

inline std::string IsoDate(double serial) {
    if (!std::isfinite(serial) || serial < -657434.0 || serial >= 2958466.0) return "";
    double whole = std::floor(serial);
    long seconds = std::lround((serial - whole) * 86400.0);
    long days = static_cast<long>(whole);
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    using namespace std::chrono;
    year_month_day date{sys_days{year{1899} / December / 30} + std::chrono::days{days}};
    char text[64];
    snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld", static_cast<int>(date.year()),
             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), seconds / 3600, seconds / 60 % 60,
             seconds % 60);
    return text;
}

}  // namespace tslink
