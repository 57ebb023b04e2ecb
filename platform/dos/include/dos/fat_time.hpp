// FAT time stamps: a date word ((year - 1980) << 9 | month << 5 | day) and a
// time word (hour << 11 | minute << 5 | second / 2), in local time.  Moments
// before 1980 pack as 1 January 1980 00:00:00 and after 2107 as 31 December
// 2107 23:59:58, the ends of what the words can hold.
#pragma once

#include <base/status.hpp>

#include <cstdint>
#include <ctime>
#include <filesystem>

namespace dos {

struct FatTimestamp {
    uint16_t date = 0;
    uint16_t time = 0;
    friend bool operator==(const FatTimestamp&, const FatTimestamp&) = default;
};

constexpr uint16_t PackFatDate(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t PackFatTime(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}
constexpr int FatYear(uint16_t date) { return (date >> 9) + 1980; }
constexpr int FatMonth(uint16_t date) { return (date >> 5) & 15; }
constexpr int FatDay(uint16_t date) { return date & 31; }
constexpr int FatHour(uint16_t time) { return time >> 11; }
constexpr int FatMinute(uint16_t time) { return (time >> 5) & 63; }
constexpr int FatSecond(uint16_t time) { return (time & 31) * 2; }

FatTimestamp ToFatTimestamp(std::time_t moment);
FatTimestamp ToFatTimestamp(std::filesystem::file_time_type moment);
std::time_t ToTimeT(FatTimestamp stamp);
std::filesystem::file_time_type ToFileTime(FatTimestamp stamp);

// The modification time of a file, packed; and setting it from a stamp (the
// installer keeps the stamps of the files it copies).
base::Result<FatTimestamp> FileTimestamp(const std::filesystem::path& file);
base::Status SetFileTimestamp(const std::filesystem::path& file, FatTimestamp stamp);

}  // namespace dos
