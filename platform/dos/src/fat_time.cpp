/*
 * Converts between packed FAT words, time_t and the file clock, and reads or sets a file's
 * modification time in that form. Both directions go through local time, so the same words mean
 * another moment in another time zone. Odd seconds are rounded down: 31 packs as 15 and comes back
 * as 30.
 */
#include <dos/fat_time.hpp>

#include <algorithm>
#include <chrono>

namespace fs = std::filesystem;

namespace dos {

using base::Result;
using base::Status;

FatTimestamp ToFatTimestamp(std::time_t moment) {
    std::tm t{};
    if (!localtime_r(&moment, &t)) return {PackFatDate(1980, 1, 1), 0};
    int year = t.tm_year + 1900;
    if (year < 1980) return {PackFatDate(1980, 1, 1), 0};
    if (year > 2107) return {PackFatDate(2107, 12, 31), PackFatTime(23, 59, 58)};
    // A leap second (tm_sec 60) would carry into the minute field.
    return {PackFatDate(year, t.tm_mon + 1, t.tm_mday), PackFatTime(t.tm_hour, t.tm_min, std::min(t.tm_sec, 59))};
}

FatTimestamp ToFatTimestamp(fs::file_time_type moment) {
    // to_time_t accepts only the system clock's own duration, hence the cast after changing
    // clocks.
    auto system = std::chrono::file_clock::to_sys(moment);
    return ToFatTimestamp(std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(system)));
}

std::time_t ToTimeT(FatTimestamp stamp) {
    std::tm t{};
    // mktime brings fields out of range back into the calendar: a date word of 0 has month 0 and
    // day 0 and so becomes 30 November 1979.
    t.tm_year = FatYear(stamp.date) - 1900;
    t.tm_mon = FatMonth(stamp.date) - 1;
    t.tm_mday = FatDay(stamp.date);
    t.tm_hour = FatHour(stamp.time);
    t.tm_min = FatMinute(stamp.time);
    t.tm_sec = FatSecond(stamp.time);
    // Lets mktime work out whether summer time applied; 0 would shift summer stamps by an hour.
    t.tm_isdst = -1;
    return mktime(&t);
}

fs::file_time_type ToFileTime(FatTimestamp stamp) {
    auto system = std::chrono::system_clock::from_time_t(ToTimeT(stamp));
    return std::chrono::file_clock::from_sys(system);
}

Result<FatTimestamp> FileTimestamp(const fs::path& file) {
    std::error_code ec;
    auto moment = fs::last_write_time(file, ec);
    if (ec) return Status::IOError("cannot read the time of " + file.string() + ": " + ec.message());
    return ToFatTimestamp(moment);
}

Status SetFileTimestamp(const fs::path& file, FatTimestamp stamp) {
    std::error_code ec;
    fs::last_write_time(file, ToFileTime(stamp), ec);
    if (ec) return Status::IOError("cannot set the time of " + file.string() + ": " + ec.message());
    return Status::Ok();
}

}  // namespace dos
