/*
 * Checks the packed FAT date and time words, their conversion to and from time_t and file times,
 * the clamping at both ends of the range, and the stamp of a real file.
 */
#include <dos/fat_time.hpp>

#include "temp_folder.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FatTimeTest, PacksTheBitFields) {
    EXPECT_EQ(dos::PackFatDate(1980, 1, 1), 0x0021);
    // The year is counted from 1980, so 2024 is stored as 44.
    EXPECT_EQ(dos::PackFatDate(2024, 2, 29), (44 << 9) | (2 << 5) | 29);
    // Seconds are stored halved: 59 becomes 29, which stands for 58.
    EXPECT_EQ(dos::PackFatTime(23, 59, 59), (23 << 11) | (59 << 5) | 29);
    // 2107 is 1980 + 127, the last year seven bits can hold. constexpr also makes the compiler
    // evaluate the packing.
    constexpr uint16_t date = dos::PackFatDate(2107, 12, 31);
    constexpr uint16_t time = dos::PackFatTime(13, 7, 42);
    EXPECT_EQ(dos::FatYear(date), 2107);
    EXPECT_EQ(dos::FatMonth(date), 12);
    EXPECT_EQ(dos::FatDay(date), 31);
    EXPECT_EQ(dos::FatHour(time), 13);
    EXPECT_EQ(dos::FatMinute(time), 7);
    EXPECT_EQ(dos::FatSecond(time), 42);
}

TEST(FatTimeTest, RoundTripsThroughTimeTAndFileTime) {
    // The seconds are even, as odd ones could not come back equal.
    const dos::FatTimestamp stamps[] = {
        {dos::PackFatDate(1980, 1, 1), dos::PackFatTime(0, 0, 0)},
        {dos::PackFatDate(1999, 12, 31), dos::PackFatTime(23, 59, 58)},
        {dos::PackFatDate(2024, 2, 29), dos::PackFatTime(12, 30, 14)},
        {dos::PackFatDate(2038, 1, 19), dos::PackFatTime(3, 14, 8)},
    };
    for (auto& s : stamps) {
        EXPECT_EQ(dos::ToFatTimestamp(dos::ToTimeT(s)), s) << s.date << " " << s.time;
        EXPECT_EQ(dos::ToFatTimestamp(dos::ToFileTime(s)), s) << s.date << " " << s.time;
    }
    // Odd seconds are lost to the two-second resolution.
    auto odd = dos::ToTimeT({dos::PackFatDate(2010, 6, 1), dos::PackFatTime(8, 0, 10)}) + 1;
    EXPECT_EQ(dos::ToFatTimestamp(odd).time, dos::PackFatTime(8, 0, 10));
}

TEST(FatTimeTest, ClampsToWhatTheWordsHold) {
    const dos::FatTimestamp first{dos::PackFatDate(1980, 1, 1), 0};
    // 1970, and the negative time a year before it, both lie before 1980 and give the first stamp.
    EXPECT_EQ(dos::ToFatTimestamp(std::time_t{0}), first);
    EXPECT_EQ(dos::ToFatTimestamp(std::time_t{-86400 * 365}), first);
    const dos::FatTimestamp last{dos::PackFatDate(2107, 12, 31), dos::PackFatTime(23, 59, 58)};
    // This is midnight UTC at the start of 2108, just past the range, so the last even second of
    // 2107 is expected.
    EXPECT_EQ(dos::ToFatTimestamp(std::time_t{4354819200}), last);  // 2108
}

TEST(FatTimeTest, SetsAndReadsAFileStamp) {
    dos::test::TempFolder folder;
    folder.write("F.TXT");
    const dos::FatTimestamp stamp{dos::PackFatDate(1995, 8, 24), dos::PackFatTime(9, 30, 0)};
    ASSERT_TRUE(dos::SetFileTimestamp(folder.path() / "F.TXT", stamp).ok());
    auto read = dos::FileTimestamp(folder.path() / "F.TXT");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, stamp);
    // A missing file is reported as an error by both reading and setting.
    EXPECT_EQ(dos::FileTimestamp(folder.path() / "NONE").status().code(), base::StatusCode::kIOError);
    EXPECT_EQ(dos::SetFileTimestamp(folder.path() / "NONE", stamp).code(), base::StatusCode::kIOError);
}

}  // namespace
