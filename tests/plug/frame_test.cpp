// The frame: descriptor, probe, session table, error codes, save formats, closing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/bytes.h"
#include "platform/pltfm/zelPltfmControl.h"
#include "plug/exports.h"
#include "plug/operations.h"
#include "plug/session.h"
#include "tests/support/memory_stream.h"

namespace {

using qlxtest::MemoryStream;

// A 48-byte header in which only the signature word and the version word are set; the other 40
// bytes are zero. Tests cut or alter this base, so a refusal can be traced to that one change.
std::vector<uint8_t> ValidHeader(int32_t version = 3) {
    std::vector<uint8_t> bytes(48, 0);
    qlx::Store32(bytes.data(), 0x57514C58);
    qlx::Store32(bytes.data() + 4, static_cast<uint32_t>(version));
    return bytes;
}

TEST(Descriptor, HoldsTheFormatAndItsTexts) {
    PlugInfo info{};
    // The caller's limit has to be in structSize before the call, because GetPlugInfo copies no
    // more bytes than it allows. The call then overwrites it with the descriptor's own size, 1080.
    info.structSize = sizeof info;
    EXPECT_EQ(GetPlugInfo(&info), 1);
    EXPECT_EQ(info.structSize, 1080);
    EXPECT_EQ(info.formatId, 8);
    const int32_t words[] = {info.word4, info.word12, info.word16, info.word20, info.word24, info.word28, info.word32, info.word36};
    const int32_t want[] = {1, 1, 1, 1, 1, 1, 2, 2};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(words[i], want[i]) << "word " << i;
    const char* description = "QLX(*.QLX)";
    const char* pattern = "*.QLX";
    for (int i = 0; i < 260; ++i) {
        // The description has 10 characters and the pattern 5, and each later unit up to 260 must
        // be zero. The bounds also keep the index inside the two literals.
        uint16_t d = i < 10 ? static_cast<uint16_t>(description[i]) : 0;
        uint16_t p = i < 5 ? static_cast<uint16_t>(pattern[i]) : 0;
        EXPECT_EQ(info.description[i], d) << "description unit " << i;
        EXPECT_EQ(info.extensionPattern[i], p) << "pattern unit " << i;
    }
}

TEST(Descriptor, CopiesNoMoreThanTheHostAccepts) {
    PlugInfo full{};
    full.structSize = sizeof full;
    GetPlugInfo(&full);
    // The accepted value is written into the record's first word as the host's limit. A limit of
    // 40 copies 40 bytes and 2000 is capped at 1080, while zero or a negative limit copies nothing
    // and the call still answers 1.
    struct Case {
        int32_t accepted;
        size_t copied;
    } cases[] = {{40, 40}, {0, 0}, {-1, 0}, {2000, 1080}};
    for (const Case& c : cases) {
        // The 2100 bytes exceed the largest limit of 2000, so a write past the copied part lands
        // inside the vector and shows as a byte other than 0xAA.
        std::vector<uint8_t> record(2100, 0xAA);
        std::memcpy(record.data(), &c.accepted, 4);
        EXPECT_EQ(GetPlugInfo(reinterpret_cast<PlugInfo*>(record.data())), 1);
        size_t first = c.copied == 0 ? 4 : 0;  // nothing copied: the host's own word stays
        for (size_t i = first; i < c.copied; ++i) {
            ASSERT_EQ(record[i], reinterpret_cast<const uint8_t*>(&full)[i]) << "accepted " << c.accepted << ", byte " << i;
        }
        // The check starts no lower than byte 4, since the test itself wrote the limit into bytes
        // 0 to 3. For a limit of 40 it covers bytes 40 to 2099.
        for (size_t i = std::max<size_t>(c.copied, 4); i < record.size(); ++i) {
            ASSERT_EQ(record[i], 0xAA) << "accepted " << c.accepted << ": byte " << i << " was written";
        }
    }
}

TEST(Probe, AcceptsOnlyAWholeHeaderWithSignatureAndVersion3) {
    std::vector<uint8_t> short47 = ValidHeader();
    // One byte less than a whole header, with signature and version still intact, so only the
    // length can cause the refusal.
    short47.resize(47);
    std::vector<uint8_t> wrongSignature = ValidHeader();
    wrongSignature[0] = 'Y';
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {"47 bytes", short47, false},
        {"version 2", ValidHeader(2), false},
        {"another signature", wrongSignature, false},
        {"empty stream", {}, false},
        {"a bare valid header", ValidHeader(), true},
    };
    for (Case& c : cases) {
        MemoryStream stream(c.bytes);
        PlugStruct* session = GetPlugStruct(stream.stream(), 0, 8);
        EXPECT_EQ(session != nullptr, c.accepted) << c.what;
        if (session != nullptr) {
            EXPECT_EQ(stream.position, 48) << "the stream stands behind the header";
            session->table.ClosePlug(session);
        }
    }
    EXPECT_EQ(GetPlugStruct(nullptr, 0, 8), nullptr) << "null stream";
}

TEST(Probe, FormatNumberIsCheckedFirst) {
    // Zero is accepted like 8, while 3 and -8 are refused although the header is valid.
    for (int32_t format : {0, 3, 8, -8}) {
        MemoryStream stream(ValidHeader());
        PlugStruct* session = GetPlugStruct(stream.stream(), 0, format);
        bool wanted = format == 0 || format == 8;
        EXPECT_EQ(session != nullptr, wanted) << "format " << format;
        // Untouched counters prove that the number was rejected before the header was looked at.
        if (!wanted) {
            EXPECT_EQ(stream.reads + stream.seeks, 0) << "format " << format << " touched the stream";
        }
        if (session != nullptr) session->table.ClosePlug(session);
    }
}

TEST(Session, FreshRecordHasItsTableAndNothingElse) {
    MemoryStream stream(ValidHeader());
    // Zero opens for reading; 1 and the negative -5 both open for writing, so the flag is tested
    // for being nonzero and not for its sign or value.
    for (int32_t writeFlag : {0, 1, -5}) {
        PlugStruct* session = GetPlugStruct(stream.stream(), writeFlag, 0);
        ASSERT_NE(session, nullptr);
        // The function table stands at the start of the record, so the record can be viewed as an
        // array of pointers. Slots 1 and 7 must be null and the others filled.
        void* const* slots = reinterpret_cast<void* const*>(session);
        for (int slot = 0; slot < kPlugTableSlots; ++slot) {
            bool empty = slot == 1 || slot == 7;
            EXPECT_EQ(slots[slot] == nullptr, empty) << "slot " << slot;
        }
        // The comparison below is bytewise and includes padding, so the expected record is cleared
        // with memset before its three known fields are set.
        PlugStruct want;
        std::memset(&want, 0, sizeof want);
        want.table = session->table;
        want.readMode = writeFlag == 0 ? 1 : 0;
        want.stream = stream.stream();
        EXPECT_EQ(std::memcmp(&want, session, sizeof want), 0) << "write flag " << writeFlag;
        session->table.ClosePlug(session);
    }
}

TEST(Session, WritingSessionNeedsNoStreamContent) {
    MemoryStream empty;
    // The cast gives both list elements the same type; a bare nullptr would keep the initializer
    // list from being deduced.
    for (HostStream* stream : {empty.stream(), static_cast<HostStream*>(nullptr)}) {
        PlugStruct* session = GetPlugStruct(stream, 1, 8);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->readMode, 0);
        EXPECT_EQ(empty.reads + empty.writes + empty.seeks, 0);
        session->table.ClosePlug(session);
    }
}

TEST(Session, ClosePlugFreesTheRecord) {
    // Handles are counted relative to this starting value, so the test does not depend on what is
    // already allocated.
    int32_t before = zelPltfmTestLiveHandles();
    PlugStruct* session = GetPlugStruct(nullptr, 1, 8);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(zelPltfmTestLiveHandles(), before + 1);
    EXPECT_EQ(session->table.ClosePlug(session), 0) << "the heap's result for a freed handle";
    EXPECT_EQ(zelPltfmTestLiveHandles(), before);
    EXPECT_EQ(zelPltfmTestHeldLocks(), 0);
}

TEST(Session, NoRecordWhenTheHeapGivesNone) {
    // An argument of 1 makes the next allocation fail, and 0 switches the failure off again so
    // that later tests can allocate.
    zelPltfmTestFailAllocation(1);
    EXPECT_EQ(GetPlugStruct(nullptr, 1, 8), nullptr);
    zelPltfmTestFailAllocation(0);
}

TEST(Errors, NoCodeUntilOneIsRecordedAndCodesAreNeverCleared) {
    PlugStruct* session = GetPlugStruct(nullptr, 1, 8);
    ASSERT_NE(session, nullptr);
    // With nothing recorded the answer is -82. Asking twice shows that the query itself does not
    // change the answer.
    EXPECT_EQ(session->table.GetPlugError(session), -82);
    EXPECT_EQ(session->table.GetPlugError(session), -82);
    qlx::Fail(session, kErrorDoesNotFit);
    int32_t pairs[8];
    // This call succeeds between the failure and the query, which shows that success leaves the
    // recorded -60 in place.
    EXPECT_EQ(session->table.GetSaveFormats(4, pairs), 4);
    EXPECT_EQ(session->table.GetPlugError(session), -60);
    qlx::Fail(session, kErrorNoMemory);
    EXPECT_EQ(session->table.GetPlugError(session), -11) << "a later failure replaces the code";
    session->table.ClosePlug(session);
}

TEST(SaveFormats, CopiesWholePairsUpToFour) {
    const int32_t all[8] = {1, 16, 1, 8, 16, 16, 16, 8};
    // A pair is two words of 4 bytes, so a count of 3 fills 6 words. A count of -1 gets all four
    // pairs, whereas 0x20000000 pairs of 8 bytes make 2^32 bytes, which is zero in 32 bits, and
    // copy nothing. The answer is 4 in each case.
    struct Case {
        int32_t count;
        int pairsCopied;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {10, 4}, {-1, 4}, {0x20000000, 0}};
    for (const Case& c : cases) {
        // Four pairs fill 8 words, so the last two of the ten keep -7 unless the copy runs too
        // far.
        int32_t pairs[10];
        std::fill(std::begin(pairs), std::end(pairs), -7);
        EXPECT_EQ(qlx::GetSaveFormats(c.count, pairs), 4) << "count " << c.count;
        for (int i = 0; i < 10; ++i) {
            int32_t want = i < 2 * c.pairsCopied ? all[i] : -7;
            EXPECT_EQ(pairs[i], want) << "count " << c.count << ", word " << i;
        }
    }
}

int32_t QLX_CDECL CountReport(int32_t, int32_t, const void*, void* hostWord) {
    // The host word carries the address of the test's counter, so even a single report would be
    // noticed.
    ++*static_cast<int*>(hostWord);
    return 7;
}

// With no session there is no current record: the property operations answer as they do for a
// document without layers, as the parameter operations answer for no session.
TEST(Session, PropertiesAndParametersWithoutASession) {
    int calls = 0;
    EXPECT_EQ(qlx::EnumParams(nullptr, CountReport, &calls), 0);
    EXPECT_EQ(qlx::EnumProperties(nullptr, CountReport, &calls), 0);
    EXPECT_EQ(calls, 0) << "reports made without a session";
    TextLayerInfo text{};
    const int32_t one = 1;
    // Each id goes to both setters, whichever family it belongs to: without a session SetParam
    // answers 0 and SetProperty answers 1.
    struct Case {
        int32_t id;
        const void* value;
    } cases[] = {{kParamResolutionX, &one}, {kPropertyFlagBit2, &one}, {kPropertyTextLayer, &text}, {kPropertyFlagBit0, &one}};
    for (const Case& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        EXPECT_EQ(qlx::SetParam(nullptr, c.id, c.value, 4), 0);
        EXPECT_EQ(qlx::SetProperty(nullptr, c.id, c.value, 4), 1);
    }
}

}  // namespace
