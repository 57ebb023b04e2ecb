// The record-file wrapper over the host's real record layer.
#include <framework/btrieve_file.hpp>

#include <host/host.h>
#include <tessera/harness.hpp>
#include <tessera/records.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tessera::records;

// Number (INT16, key 0, unique) at 0, Name (TEXT-NOCASE, key 1) at 2..11.
constexpr unsigned kLength = 16;

// The offsets must agree with the keys defined in SetUp. The fields take 2 + 10 + 4 bytes, which
// gives the 16 of kLength.
struct Rec {
    int16_t number;
    char name[10];
    char pad[4];
};
static_assert(sizeof(Rec) == kLength);

Rec Make(int16_t number, const char* name) {
    // Clearing the record keeps the bytes after a short name at zero, and these count because key
    // 1 spans all ten bytes.
    Rec r{};
    r.number = number;
    // Copies at most nine characters, so the last byte of name stays NUL and the field can be read
    // as a string.
    for (size_t i = 0; name[i] && i + 1 < sizeof r.name; ++i) r.name[i] = name[i];
    return r;
}

int16_t NumberIn(const void* buffer) { return static_cast<const Rec*>(buffer)->number; }

class BtrieveFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h_.start());
        // Both files share one definition. Key 0 covers bytes 0 and 1 and must be unique; key 1
        // covers bytes 2 to 11 and may repeat, which lets Fill give all its records the same name.
        FileDefinition d;
        d.keys.push_back({{{KeyType::Int16, 0, 2}}, true});
        d.keys.push_back({{{KeyType::TextNoCase, 2, 10}}, false});
        ASSERT_TRUE(DefineFile("ONE.DAT", d).ok());
        ASSERT_TRUE(DefineFile("TWO.DAT", d).ok());
        one_.Open("ONE.DAT", kLength);
        two_.Open("TWO.DAT", kLength);
        ASSERT_NE(one_.Handle(), nullptr);
        ASSERT_NE(two_.Handle(), nullptr);
    }
    // The files are closed before their definitions are dropped.
    void TearDown() override {
        one_.Close();
        two_.Close();
        ForgetDefinitions();
    }
    // The numbers must differ from each other and from those already in the file, since key 0 is
    // unique. A failed assertion leaves only this helper, and the test that called it goes on.
    void Fill(BtrieveFile& file, std::initializer_list<int16_t> numbers, const char* name) {
        for (int16_t n : numbers) {
            Rec r = Make(n, name);
            ASSERT_TRUE(file.Insert(&r));
        }
    }
    // Key 0 order, by the usual scan.
    std::vector<int16_t> Scan(BtrieveFile& file, bool forward = true) {
        std::vector<int16_t> seen;
        // A query only moves the position; the record is read by the GetCurrent in the loop body.
        // QueryNext and QueryPrevious take no key number and carry on along the key of the first
        // query.
        for (int found = forward ? file.QueryFirst(0) : file.QueryLast(0); found;
             found = forward ? file.QueryNext() : file.QueryPrevious()) {
            // A failed read ends the scan early, so the caller sees a list that is too short.
            if (!file.GetCurrent(nullptr, 0)) break;
            seen.push_back(NumberIn(file.Buffer()));
        }
        return seen;
    }

    // Declared before the files so that it is destroyed after them.
    tessera::test::Harness h_;
    BtrieveFile one_;
    BtrieveFile two_;
};

TEST_F(BtrieveFileTest, ScanOnAnEmptyFileFindsNothing) {
    // The marker shows that queries which find nothing leave the file's buffer alone.
    Rec marker = Make(-7, "untouched");
    std::memcpy(one_.Buffer(), &marker, sizeof marker);
    EXPECT_EQ(one_.QueryFirst(0), 0);
    EXPECT_EQ(one_.QueryLast(1), 0);
    EXPECT_EQ(one_.Count(), 0u);
    EXPECT_EQ(NumberIn(one_.Buffer()), -7);
}

TEST_F(BtrieveFileTest, ScansInKeyOrderBothWays) {
    // Inserted out of order, so a scan in insertion order would give 30, 10, 20 and fail.
    Fill(one_, {30, 10, 20}, "a");
    EXPECT_EQ(Scan(one_), (std::vector<int16_t>{10, 20, 30}));
    EXPECT_EQ(Scan(one_, false), (std::vector<int16_t>{30, 20, 10}));
    ASSERT_TRUE(one_.QueryLast(0));
    ASSERT_TRUE(one_.GetCurrent(nullptr, 0));
    EXPECT_EQ(NumberIn(one_.Buffer()), 30);
    EXPECT_EQ(one_.Count(), 3u);
}

TEST_F(BtrieveFileTest, EachOperationSelectsItsOwnFile) {
    Fill(one_, {1, 2, 3}, "one");
    Fill(two_, {7, 8, 9}, "two");
    // Interleaved scans: each step selects its file, so neither disturbs the other.
    std::vector<int16_t> seenOne, seenTwo;
    // A nonzero a or b means that file still has a current record to read. The two files hold
    // different numbers, so a read from the wrong one shows up in the lists.
    int a = one_.QueryFirst(0), b = two_.QueryFirst(0);
    while (a || b) {
        if (a && one_.GetCurrent(nullptr, 0)) seenOne.push_back(NumberIn(one_.Buffer()));
        if (b && two_.GetCurrent(nullptr, 0)) seenTwo.push_back(NumberIn(two_.Buffer()));
        if (a) a = one_.QueryNext();
        if (b) b = two_.QueryNext();
    }
    EXPECT_EQ(seenOne, (std::vector<int16_t>{1, 2, 3}));
    EXPECT_EQ(seenTwo, (std::vector<int16_t>{7, 8, 9}));
}

TEST_F(BtrieveFileTest, GetsAndQueriesPassKeyAndKeyNumber) {
    Fill(one_, {10, 20, 30}, "x");
    Rec named = Make(40, "Zed");
    ASSERT_TRUE(one_.Insert(&named));

    Rec out{};
    int16_t key = 20;
    ASSERT_TRUE(one_.GetEqual(&out, &key, 0));
    EXPECT_EQ(out.number, 20);
    // 21 lies between two stored numbers: the exact lookup fails, and the next one up is 30.
    key = 21;
    EXPECT_FALSE(one_.GetEqual(&out, &key, 0));
    ASSERT_TRUE(one_.GetGreaterOrEqual(nullptr, &key, 0));  // into the file's own buffer
    EXPECT_EQ(NumberIn(one_.Buffer()), 30);
    key = 30;
    ASSERT_TRUE(one_.GetGreaterOrEqual(&out, &key, 0));  // an equal key is found...
    EXPECT_EQ(out.number, 30);
    ASSERT_TRUE(one_.GetGreater(&out, &key, 0));  // ...and passed over
    EXPECT_EQ(out.number, 40);
    // 40 is the highest number stored, so nothing lies above it.
    key = 40;
    EXPECT_FALSE(one_.GetGreater(&out, &key, 0));

    // The array is as wide as key 1, and its unused bytes are zero like those Make leaves in the
    // record.
    char name[10] = "ZED";  // key 1 ignores case
    ASSERT_TRUE(one_.QueryEqual(name, 1));
    ASSERT_TRUE(one_.GetCurrent(&out, 1));
    EXPECT_EQ(out.number, 40);
    // The other three records are named x, which sorts before Zed.
    EXPECT_FALSE(one_.QueryNext());  // last on key 1

    // 11 is not stored, so the query lands on 20, and the step back from there gives 10.
    key = 11;
    ASSERT_TRUE(one_.QueryGreaterOrEqual(&key, 0));
    ASSERT_TRUE(one_.GetCurrent(&out, 0));
    EXPECT_EQ(out.number, 20);
    ASSERT_TRUE(one_.QueryPrevious());
    ASSERT_TRUE(one_.GetCurrent(&out, 0));
    EXPECT_EQ(out.number, 10);
}

TEST_F(BtrieveFileTest, PositionSurvivesAnotherReaderOfTheSameFile) {
    Fill(one_, {1, 2, 3, 4}, "p");
    ASSERT_TRUE(one_.QueryFirst(0));
    ASSERT_TRUE(one_.QueryNext());
    ASSERT_TRUE(one_.GetCurrent(nullptr, 0));
    ASSERT_EQ(NumberIn(one_.Buffer()), 2);
    // Taken while record 2 is current; the moves below must not change what it refers to.
    uint32_t kept = one_.Position();

    // Another thread, while this one waited, read elsewhere in the file.
    ASSERT_TRUE(one_.QueryLast(0));
    ASSERT_TRUE(one_.GetCurrent(nullptr, 0));
    // Turns to the other file in between, so the calls that follow have to select one_ again.
    two_.Count();

    ASSERT_GT(one_.Count(), 0u);
    // Restores the place on key 0 as well as the record. Without it the scan would still stand on
    // 4, the last record, and the QueryNext below would fail.
    ASSERT_TRUE(one_.GetAtPosition(nullptr, kept, 0));
    EXPECT_EQ(NumberIn(one_.Buffer()), 2);
    ASSERT_TRUE(one_.QueryNext());
    ASSERT_TRUE(one_.GetCurrent(nullptr, 0));
    EXPECT_EQ(NumberIn(one_.Buffer()), 3);

    Rec out{};
    // The same saved position also reads into a caller's record instead of the file's buffer.
    ASSERT_TRUE(one_.SeekPosition(&out, kept, 0));
    EXPECT_EQ(out.number, 2);
}

TEST_F(BtrieveFileTest, UpdatesAndDeletesActOnTheCurrentRecord) {
    Fill(one_, {1, 2}, "u");
    int16_t key = 2;
    // With a null record the data lands in the file's own buffer, where it is edited in place;
    // Update with null then writes that buffer back.
    ASSERT_TRUE(one_.GetEqual(nullptr, &key, 0));
    std::strcpy(static_cast<Rec*>(one_.Buffer())->name, "changed");
    ASSERT_TRUE(one_.Update(nullptr));
    Rec out{};
    // Reads into a separate record, so the check sees what was stored and not the edited buffer.
    ASSERT_TRUE(one_.GetEqual(&out, &key, 0));
    EXPECT_STREQ(out.name, "changed");

    // Removes record 2, made current by the GetEqual just above, and leaves record 1.
    ASSERT_TRUE(one_.Delete());
    EXPECT_FALSE(one_.GetEqual(&out, &key, 0));
    EXPECT_EQ(one_.Count(), 1u);

    Rec var = Make(5, "v");
    ASSERT_TRUE(one_.InsertVar(&var, kLength));
    key = 5;
    ASSERT_TRUE(one_.GetEqual(nullptr, &key, 0));
    std::strcpy(static_cast<Rec*>(one_.Buffer())->name, "w");
    ASSERT_TRUE(one_.UpdateVar(nullptr, kLength));
    ASSERT_TRUE(one_.GetEqual(&out, &key, 0));
    EXPECT_STREQ(out.name, "w");

    // Number 1 is still there from Fill, so this insert must be refused.
    Rec duplicate = Make(1, "dup");  // key 0 is unique
    EXPECT_FALSE(one_.Insert(&duplicate));
}

TEST_F(BtrieveFileTest, CloseReleasesOnlyWhatTheObjectOwns) {
    // Built from a handle, the wrapper borrows the open file and shares its buffer.
    BtrieveFile wrapper(one_.Handle());
    EXPECT_FALSE(wrapper.Owned());
    EXPECT_EQ(wrapper.Buffer(), one_.Buffer());
    wrapper.Close();  // leaves the file open
    EXPECT_EQ(wrapper.Handle(), one_.Handle());
    // Inserted through one_ and counted through wrapper, which shows that both still reach the
    // same open file.
    Fill(one_, {3}, "c");
    EXPECT_EQ(wrapper.Count(), 1u);

    // The owner's close ends the borrowed handle too, so wrapper is not used after this.
    one_.Close();
    EXPECT_EQ(one_.Handle(), nullptr);
    EXPECT_EQ(one_.Buffer(), nullptr);
    one_.Close();  // a second close does nothing
    EXPECT_EQ(one_.Handle(), nullptr);

    // Opened by name, the object owns its file. The count of 1 shows that record 3 outlasted the
    // close.
    BtrieveFile reopened("ONE.DAT", kLength);
    EXPECT_TRUE(reopened.Owned());
    EXPECT_EQ(reopened.Count(), 1u);
    reopened.Close();
}

}  // namespace
