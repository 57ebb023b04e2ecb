// The frame codec and record layouts: every message survives a round trip
// fed byte by byte; cut, stretched and corrupted frames give their exact
// error; layouts are checked against their record and converted field by
// field.
#include <cslink/layout.hpp>
#include <cslink/wire.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace cslink;
using testing::HasSubstr;

namespace {

// Number, topic and new flag: 2 + 40 + 2 bytes, so the last row ends at 44, the length of a
// TopicRecord.
const Layout kTopic = {{kInt16, 0, 1, 0, 0, 0}, {kChars, 0, 40, 2, 0, 0}, {kInt16, 0, 1, 42, 0, 0}};

std::string TopicRecord(int16_t number, const char* topic, int16_t isNew) {
    // The topic field is padded with blanks and gets no terminating zero. The topic must fit in
    // its 40 bytes, or it would run into the flag at 42.
    std::string r(44, ' ');
    r[0] = static_cast<char>(number & 0xff);
    r[1] = static_cast<char>((number >> 8) & 0xff);
    memcpy(r.data() + 2, topic, strlen(topic));
    r[42] = static_cast<char>(isNew);
    r[43] = 0;
    return r;
}

std::vector<Message> AllMessages() {
    Item record;
    record.kind = ItemKind::Record;
    record.data = TopicRecord(5, "Topic", 1);
    record.layout = kTopic;
    // The explicit length of 17 keeps the zero byte, where a plain literal would end. It shows
    // that item text is carried as raw bytes.
    Item text{ItemKind::Text, std::string("text \xec\0 with zero", 17), {}, 0, {}};
    Item file{ItemKind::File, {}, {}, 123456789012ull, "A.ZIP"};
    ReplyBody rec{ReplyKind::Record, "sau:article 00000005", TopicRecord(5, "Topic", 0), kTopic, 0};
    return {
        HelloMsg{},
        WelcomeMsg{kVersion, "tessera"},
        LoginMsg{"Sysop", "pass word"},
        LoginOkMsg{"Sysop"},
        LoginFailedMsg{"wrong user ID or password", true},
        ErrorMsg{"frame of 9 bytes"},
        ByeMsg{},
        ShutdownMsg{},
        NoticeMsg{true, "There is a new Tidings article!", "TALVO", ""},
        RequestMsg{1, "TALVO", "sau:article 000000000", {}},
        RequestMsg{2, "TALVO", "sau:x", text},
        PacketMsg{3, "TALVO", "sau:newarticle", record},
        PacketMsg{4, "TALVO", "sauf:articleul 0", file},
        ReplyMsg{5, rec},
        ReplyMsg{6, {ReplyKind::Status, {}, "Article added 00000012", {}, 1}},
        ReplyMsg{7, {ReplyKind::Default, {}, {}, {}, 0}},
        ReplyMsg{8, {ReplyKind::None, {}, {}, {}, 0}},
        StreamStartMsg{9, "TALVO", "sau:article 0", "list", 999},
        StreamPacketMsg{9, 4, "sau:article 4", rec},
        StreamEndMsg{9, 5, StreamEndReason::Limit},
        DownloadBeginMsg{10, 3, "1.ATT"},
        DownloadChunkMsg{10, "abc"},
        TransferEndMsg{10, Outcome::WriteDeniedIoError},
        UploadReadyMsg{11},
        UploadChunkMsg{11, std::string(1000, '\x01')},
        UploadEndMsg{11, false},
        OnDeckMsg{12, "TALVO"},
    };
}

TEST(Wire, EveryMessageRoundTripsFedByteByByte) {
    std::string all;
    auto messages = AllMessages();
    for (auto& m : messages) all += Encode(m);
    FrameReader reader;
    std::vector<Message> back;
    for (char c : all) {
        // One byte at a time puts a cut at each position of the stream, inside headers as well as
        // payloads.
        reader.Feed(std::string_view(&c, 1));
        // The loop runs until Next() is empty, since a caller cannot know how many frames a piece
        // of input completes.
        for (;;) {
            // ready() tells beforehand, at every cut, whether Next() gives.
            bool ready = reader.ready();
            auto f = reader.Next();
            ASSERT_EQ(ready, f.has_value()) << "after byte " << back.size();
            if (!f) break;
            Decoded d = Decode(*f);
            ASSERT_TRUE(d.message) << d.error;
            back.push_back(*d.message);
        }
    }
    EXPECT_FALSE(reader.failed());
    ASSERT_EQ(back.size(), messages.size());
    // Compared through their encodings, so what is checked is what travels.
    for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(Encode(back[i]), Encode(messages[i])) << i;
    // Index 22 is the transfer end in AllMessages. An entry added before it shifts the index, and
    // std::get then throws.
    EXPECT_EQ(OutcomeText(std::get<TransferEndMsg>(back[22]).outcome), std::string("Write denied (I/O error)"));
}

// One field list writes and reads each message, so a round trip cannot see
// fields that moved: these bytes are what peers already speak.
TEST(Wire, MessagesKeepTheirBytes) {
    using namespace std::string_literals;
    // Each string is the length, the type, then the fields. The first one: 4 for the id, 6 for
    // "TA", 5 for "r", 1 for the item kind and 5 for its text make 21, or 0x15. The s suffix keeps
    // the zero bytes, at which a plain C string would end.
    struct Case {
        Message message;
        std::string bytes;
    } cases[] = {
        {RequestMsg{7, "TA", "r", {ItemKind::Text, "x", {}, 0, {}}},
         "\x15\0\0\0\x10" "\x07\0\0\0" "\x02\0\0\0TA" "\x01\0\0\0r" "\x02" "\x01\0\0\0x"s},
        {StreamStartMsg{9, "A", "q", "s", 5},
         "\x15\0\0\0\x20" "\x09\0\0\0" "\x01\0\0\0A" "\x01\0\0\0q" "\x01\0\0\0s" "\x05\0"s},
        {ReplyMsg{3, {ReplyKind::Status, {}, "ok", {}, 1}},
         "\x0f\0\0\0\x12" "\x03\0\0\0" "\x02" "\x01\0\0\0" "\x02\0\0\0ok"s},
        {StreamEndMsg{2, 4, StreamEndReason::Limit}, "\x09\0\0\0\x22" "\x02\0\0\0" "\x04\0\0\0" "\x01"s},
        {HelloMsg{}, "\x08\0\0\0\x01" "TSLINK" "\x02\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FrameTypeName(TypeOf(c.message)));
        EXPECT_EQ(Encode(c.message), c.bytes);
        FrameReader reader;
        reader.Feed(c.bytes);
        auto f = reader.Next();
        ASSERT_TRUE(f);
        Decoded d = Decode(*f);
        ASSERT_TRUE(d.message) << d.error;
        // The index is compared too, so the bytes must come back as the same kind of message.
        EXPECT_EQ(d.message->index(), c.message.index());
        EXPECT_EQ(Encode(*d.message), c.bytes);
    }
}

TEST(Wire, EveryCutOfEveryFrameIsAnErrorNotACrash) {
    for (auto& m : AllMessages()) {
        std::string bytes = Encode(m);
        // Decode takes the payload without its header, so cutting here tests the field reads and
        // not the framing.
        Frame whole{TypeOf(m), bytes.substr(kHeaderSize)};
        // Each shorter length has to fail because no field is optional at the end. A bye or a
        // shutdown goes through the same loop; for an empty payload it does not run.
        for (size_t n = 0; n < whole.payload.size(); ++n) {
            Frame cut{whole.type, whole.payload.substr(0, n)};
            Decoded d = Decode(cut);
            EXPECT_FALSE(d.message) << FrameTypeName(whole.type) << " cut at " << n;
            EXPECT_FALSE(d.error.empty());
        }
        // All fields read well and one byte remains, which has to be an error as well.
        Frame longer{whole.type, whole.payload + "x"};
        EXPECT_THAT(Decode(longer).error, HasSubstr("1 bytes after the last field"));
    }
}

TEST(Wire, FrameReaderRefusesOverTheBoundAndUnknownTypesForGood) {
    {
        FrameReader r;
        uint32_t n = kMaxPayload + 1;
        std::string h(5, '\0');
        // A header by itself, announcing one byte more than allowed. No payload follows, so the
        // refusal must come from these five bytes.
        for (int i = 0; i < 4; ++i) h[i] = static_cast<char>((n >> (8 * i)) & 0xff);
        h[4] = static_cast<char>(FrameType::Request);
        r.Feed(h);
        EXPECT_TRUE(r.ready());  // the error is there to be given
        EXPECT_FALSE(r.Next());
        EXPECT_EQ(r.error(), "frame of 1048577 bytes exceeds the bound of 1048576");
        // A perfectly good frame, sent to show that the reader does not pick up again after an
        // error.
        r.Feed(EncodeFrame(FrameType::Bye, ""));
        EXPECT_FALSE(r.ready());
        EXPECT_FALSE(r.Next());  // the framing is lost
    }
    {
        FrameReader r;
        // The frame is complete and short; its type, 0x44 or 68, is all that is wrong. EncodeFrame
        // does not check types, which makes it possible to build.
        r.Feed(EncodeFrame(static_cast<FrameType>(0x44), "abc"));
        EXPECT_FALSE(r.Next());
        EXPECT_EQ(r.error(), "unknown frame type 68");
    }
    {
        // Exactly at the bound is a frame.
        FrameReader r;
        r.Feed(EncodeFrame(FrameType::UploadChunk, std::string(kMaxPayload, 'x')));
        auto f = r.Next();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->payload.size(), kMaxPayload);
        // The id and the chunk's length add 8 bytes, which makes 1048584 against a bound of
        // 1048576, so Encode gives an empty string.
        EXPECT_FALSE(Encode(UploadChunkMsg{1, std::string(kMaxPayload, 'x')}).size());  // does not fit with its id
    }
}

TEST(Wire, FieldsAreChecked) {
    // Most of the faulty payloads come from Encode itself, which does not judge the values it
    // writes; the rest are made by changing single bytes.
    auto payload = [](const Message& m) { return Encode(m).substr(kHeaderSize); };
    Item badRecord{ItemKind::Record, "abc", {{kInt32, 0, 1, 0, 0, 0}}, 0, {}};
    // The same lack of rows is accepted in a packet's item but not in a reply.
    ReplyBody bareReply{ReplyKind::Record, "x", "abcd", {}, 0};
    // With an item of kind None the kind is the last byte of the request, so back() is the byte to
    // spoil.
    std::string badKind = payload(RequestMsg{1, "A", "b", {}});
    badKind.back() = 9;
    std::string badOutcome = payload(TransferEndMsg{1, Outcome::WriteOk});
    // One above the highest outcome, the nearest value that must be refused.
    badOutcome.back() = 6;
    std::string badFlag = payload(UploadEndMsg{1, true});
    badFlag.back() = 2;
    std::string manyRows = payload(PacketMsg{1, "A", "b", {ItemKind::Record, "", {}, 0, {}}});
    // With no data and no rows the payload ends in the two-byte row count. Its low byte is the
    // last but one, so the frame now claims 65 rows. The count is refused before the absence of
    // those rows is noticed.
    manyRows[manyRows.size() - 2] = 65;
    struct Case {
        const char* what;
        Frame frame;
        const char* error;
    } cases[] = {
        {"zero byte in a request", {FrameType::Request, payload(RequestMsg{1, "TALVO", std::string("a\0b", 3), {}})},
         "request text contains a zero byte"},
        {"zero byte in an application", {FrameType::Packet, payload(PacketMsg{1, std::string("T\0", 2), "x", {}})},
         "application contains a zero byte"},
        {"record that does not fit", {FrameType::Packet, payload(PacketMsg{1, "A", "b", badRecord})},
         "record of 3 bytes refused: field 1: ends at byte 4 of a record of 3"},
        {"reply record without rows", {FrameType::Reply, payload(ReplyMsg{1, bareReply})}, "the layout has no field"},
        {"unknown item kind", {FrameType::Request, badKind}, "unknown item kind 9"},
        {"unknown outcome", {FrameType::TransferEnd, badOutcome}, "unknown transfer outcome 6"},
        {"flag of 2", {FrameType::UploadEnd, badFlag}, "complete flag is 2"},
        {"65 layout rows", {FrameType::Packet, manyRows}, "layout of 65 rows"},
        {"stream limit 0", {FrameType::StreamStart, payload(StreamStartMsg{1, "A", "b", "c", 0})}, "packet limit 0"},
        {"stream limit 1000", {FrameType::StreamStart, payload(StreamStartMsg{1, "A", "b", "c", 1000})}, "packet limit 1000"},
        {"bad magic", {FrameType::Hello, std::string("TSLINX\1\0", 8)}, "bad magic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The frames go straight to Decode, so FrameReader plays no part in these errors.
        Decoded d = Decode(c.frame);
        EXPECT_FALSE(d.message);
        EXPECT_THAT(d.error, HasSubstr(c.error));
    }
}

TEST(Layout, ProblemsAreFoundAgainstTheRecordLength) {
    // The cases sit on both sides of each limit: a double at offset 2 ends at 10 and fits a record
    // of 10, at offset 3 it ends at 11 and does not. Eight int16 from offset 10 end at 26 exactly.
    // Type 4 lies between valid codes and is still unknown.
    struct Case {
        Layout layout;
        size_t length;
        const char* problem;  // empty: fits
    } cases[] = {
        {kTopic, 44, ""},
        {kTopic, 43, "field 3: ends at byte 44 of a record of 43"},
        {{{kDouble, 0, 1, 2, 0, 0}}, 10, ""},
        {{{kDouble, 0, 1, 3, 0, 0}}, 10, "ends at byte 11"},
        {{{4, 0, 1, 0, 0, 0}}, 10, "unknown type 4"},
        {{{kInt16, 0, 0, 0, 0, 0}}, 10, "count 0 is not positive"},
        {{{kInt16, 0, 1, -2, 0, 0}}, 10, "negative offset -2"},
        {{{kInt16, 0, 8, 10, 0, 0}}, 26, ""},
        {{}, 10, "the layout has no field"},
    };
    for (const Case& c : cases) {
        std::string p = LayoutProblem(c.layout, c.length);
        // A fitting layout must give exactly an empty string, because Reader::record takes any
        // other result as a refusal.
        if (!*c.problem) EXPECT_EQ(p, "");
        else EXPECT_THAT(p, HasSubstr(c.problem));
    }
}

TEST(Layout, RowsEndAtTheZeroRowAndFieldsDecodeLittleEndian) {
    // Zero-filled, so after the three rows copied in, the fourth is the zero row that ends the
    // layout.
    LayoutRow rows[70] = {};
    for (int i = 0; i < 3; ++i) rows[i] = kTopic[i];
    EXPECT_EQ(LayoutFromRows(rows), kTopic);
    // Now none of the 70 rows is zero, so the end has to come from the limit.
    for (auto& r : rows) r = {kChars, 0, 1, 0, 0, 0};
    EXPECT_EQ(LayoutFromRows(rows).size(), kMaxLayoutRows + 1);  // cut, then refused
    // Each row is one character at offset 0 and fits in 100 bytes, so the number of rows is the
    // sole reason to refuse.
    EXPECT_FALSE(LayoutProblem(LayoutFromRows(rows), 100).empty());

    std::string rec(14, '\0');
    // Low byte first: fe ff is -2, 78 56 34 12 is 0x12345678, and the last eight bytes are the
    // double 1.5, whose top bytes are 3f f8. The fields start at 0, 2 and 6 with no padding.
    const unsigned char bytes[14] = {0xfe, 0xff, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f};
    memcpy(rec.data(), bytes, sizeof bytes);
    Layout l = {{kInt16, 0, 1, 0, 0, 0}, {kInt32, 0, 1, 2, 0, 0}, {kDouble, 0, 1, 6, 0, 0}};
    auto fields = DecodeFields(rec, l);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].integers, std::vector<int64_t>{-2});
    EXPECT_EQ(fields[1].integers, std::vector<int64_t>{0x12345678});
    EXPECT_EQ(fields[2].doubles, std::vector<double>{1.5});
    // On this machine the native record is the wire's, field for field.
    int16_t a = -2;
    int32_t b = 0x12345678;
    double c = 1.5;
    std::string native(14, '\0');
    // Copied byte by byte to the packed offsets, since a struct of these three would normally be
    // padded for alignment.
    memcpy(native.data(), &a, 2);
    memcpy(native.data() + 2, &b, 4);
    memcpy(native.data() + 6, &c, 8);
    // Equal in both directions because the host stores numbers with the low byte first, as the
    // wire does; a host with the other byte order would fail here.
    EXPECT_EQ(NativeToWire(native, l), rec);
    EXPECT_EQ(WireToNative(rec, l), native);
}

}  // namespace
