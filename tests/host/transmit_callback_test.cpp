// The host's transmit callback, fed hand-made 48-byte APDU records as the module fills them:
// how it rebuilds the command, how it stores the answer, and what it answers on failure.
#include <gtest/gtest.h>

#include <cstring>

#include "host/transmit_callback.h"
#include "sim/token.h"

using namespace zvhost;

namespace {

// A 48-byte APDU record on the heap, exactly 48 bytes, so a stray access shows under ASan.
struct ApduRecord {
    // The record starts as 48 zero bytes. Only the four header bytes, CLA INS P1 P2, are copied,
    // so Lc, the pointers and the capacity stay zero until a test sets them.
    explicit ApduRecord(const char* header) : bytes(new std::uint8_t[apduRecord::kSize]()) {
        zvsim::bytes h = hex(header);
        std::memcpy(bytes.get(), h.data(), 4);
    }
    // memcpy writes in host byte order and avoids any unaligned access at an arbitrary offset.
    void set64(std::size_t offset, std::uint64_t value) { std::memcpy(bytes.get() + offset, &value, 8); }
    // Writes exactly sizeof(void*) bytes, the width of a pointer field.
    void setPtr(std::size_t offset, const void* value) { std::memcpy(bytes.get() + offset, &value, sizeof value); }
    std::uint64_t get64(std::size_t offset) const {
        std::uint64_t value;
        std::memcpy(&value, bytes.get() + offset, 8);
        return value;
    }
    void* data() { return bytes.get(); }
    std::unique_ptr<std::uint8_t[]> bytes;
};

// A transport whose answer (or failure) the test chooses, whatever the command.
class LambdaTransport : public ITransport {
public:
    // The command is ignored: each transmit returns whatever the behaviour gives, or throws what
    // it throws.
    explicit LambdaTransport(std::function<bytes()> behaviour) : behaviour_(std::move(behaviour)) {}
    bytes transmit(const bytes&) override { return behaviour_(); }

private:
    std::function<bytes()> behaviour_;
};

bytes pattern(std::size_t length, std::uint8_t seed) {
    bytes out(length);
    // Bytes step by 13 from the seed and wrap modulo 256, so seed 3 gives 03 10 1D 2A and so on.
    // Different seeds keep the bodies apart.
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 13);
    return out;
}

// In the card's default form, a command with data gets an Le only for a capacity of 1 to 255. One
// without data gets Le 00 for capacities 256 and 258, and no Le for 0.
TEST(TransmitCallback, RebuildsTheCommandFromTheRecord) {
    bytes extendedBody = {0x01, 0x02};  // the module passes the two extended length bytes first
    bytes body258 = pattern(258, 3);
    // The body is 260 bytes, so Lc cannot fit in one byte and the command is extended. Its leading
    // length bytes 01 02 give 258, the size of the data that follows.
    extendedBody.insert(extendedBody.end(), body258.begin(), body258.end());
    const bytes body255 = pattern(255, 9);

    struct {
        const char* name;
        std::uint64_t lc;
        bytes data;
        std::uint64_t capacity;
        bytes expected;
    } cases[] = {
        {"no data, capacity 256 -> Le 00", 0, {}, 256, hex("00 A4 00 00 00")},
        {"no data, capacity 258 -> Le 00", 0, {}, 258, hex("00 A4 00 00 00")},
        {"no data, capacity 16 -> Le 10", 0, {}, 16, hex("00 A4 00 00 10")},
        {"no data, capacity 255 -> Le FF", 0, {}, 255, hex("00 A4 00 00 FF")},
        {"no data, capacity 0 -> header only", 0, {}, 0, hex("00 A4 00 00")},
        {"three bytes -> Lc and data, no Le", 3, hex("AA BB CC"), 256, hex("00 A4 00 00 03 AA BB CC")},
        {"three bytes, capacity 0 -> no Le", 3, hex("AA BB CC"), 0, hex("00 A4 00 00 03 AA BB CC")},
        {"three bytes, capacity 8 -> Le 08", 3, hex("AA BB CC"), 8, hex("00 A4 00 00 03 AA BB CC 08")},
        {"three bytes, capacity 255 -> Le FF", 3, hex("AA BB CC"), 255, hex("00 A4 00 00 03 AA BB CC FF")},
        {"255 bytes -> short Lc FF", 255, body255, 256,
         [&] {
             // 255 is the largest Lc that still fits the short form.
             bytes c = hex("00 A4 00 00 FF");
             c.insert(c.end(), body255.begin(), body255.end());
             return c;
         }()},
        {"extended -> zero byte, length bytes, data", extendedBody.size(), extendedBody, 256,
         [&] {
             // The extended form is the header, a zero byte, then the body exactly as the module
             // gave it, its own length bytes included.
             bytes c = hex("00 A4 00 00 00");
             c.insert(c.end(), extendedBody.begin(), extendedBody.end());
             return c;
         }()},
        {"extended, capacity 4 -> two-byte Le 00 04", extendedBody.size(), extendedBody, 4,
         [&] {
             bytes c = hex("00 A4 00 00 00");
             c.insert(c.end(), extendedBody.begin(), extendedBody.end());
             // A capacity of 4 adds a two-byte Le after the data, the extended form.
             c.push_back(0x00);
             c.push_back(0x04);
             return c;
         }()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCard card;
        // The script holds only the expected command, so any other rebuild is a fault that
        // card.ok() reports.
        card.expect(c.expected, hex("90 00"));
        ExchangeContext exchange(&card);
        ApduRecord record("00 A4 00 00");
        bytes data = c.data;  // heap copy of exactly Lc bytes
        // One byte more than the capacity, so a capacity of 0 still gets a buffer to point at.
        std::unique_ptr<std::uint8_t[]> response(new std::uint8_t[c.capacity + 1]);
        record.set64(apduRecord::kLc, c.lc);
        // With Lc 0 the data pointer stays null, and the callback must accept that.
        record.setPtr(apduRecord::kData, c.lc ? data.data() : nullptr);
        record.set64(apduRecord::kCapacity, c.capacity);
        record.setPtr(apduRecord::kResponse, response.get());

        // Zero means success; otherwise lastError holds the reason.
        EXPECT_EQ(zvhost_transmit(&exchange, record.data()), 0u) << exchange.lastError;
        EXPECT_TRUE(card.ok()) << card.report();
        // The capacity field comes back as the answer's data length, 0 here since 90 00 carries no
        // data. The status word lands in its own two bytes.
        EXPECT_EQ(record.get64(apduRecord::kCapacity), 0u);
        EXPECT_EQ(record.bytes[apduRecord::kSw1], 0x90);
        EXPECT_EQ(record.bytes[apduRecord::kSw2], 0x00);
    }
}

// A card in a reader: the strict ISO/IEC 7816-4 form, an Le on every command with room for an
// answer, extended for both lengths when either needs it.
class IsoCard : public ScriptedCard {
public:
    // Only the command form differs from ScriptedCard. The cases below show how the callback
    // writes commands for it.
    CommandForm commandForm() const override { return CommandForm::Iso; }
};

// In the strict form every capacity above 0 gets an Le, and once Lc or Le needs more than one
// byte, both are written extended. For example, 16386 is 40 02, so data 66 66 becomes Lc 00 00 02
// and Le 40 02.
TEST(TransmitCallback, AReaderGetsStrictIsoCommandsWithAnLeForEveryCapacity) {
    bytes extendedBody = {0x01, 0x02};  // the module passes the two extended length bytes first
    const bytes body258 = pattern(258, 3);
    extendedBody.insert(extendedBody.end(), body258.begin(), body258.end());
    const bytes body172 = pattern(172, 5);
    // Builds head, body and tail for the long cases, whose bodies are too long to write out.
    auto join = [](const char* head, const bytes& middle, const char* tail) {
        bytes c = hex(head);
        c.insert(c.end(), middle.begin(), middle.end());
        const bytes end = hex(tail);
        c.insert(c.end(), end.begin(), end.end());
        return c;
    };
    // Capacity 259 needs the extended Le 00 01 03. A capacity of 65536 or more is written 00 00,
    // the largest extended Le.
    struct {
        const char* name;
        std::uint64_t lc;
        bytes data;
        std::uint64_t capacity;
        bytes expected;
    } cases[] = {
        {"no data, capacity 0: case 1", 0, {}, 0, hex("00 A4 00 00")},
        {"no data, capacity 16: Le 10", 0, {}, 16, hex("00 A4 00 00 10")},
        {"no data, capacity 256: Le 00", 0, {}, 256, hex("00 A4 00 00 00")},
        {"no data, capacity 258 (the module's Le 00): Le 00", 0, {}, 258, hex("00 A4 00 00 00")},
        {"no data, capacity 259: extended Le", 0, {}, 259, hex("00 A4 00 00 00 01 03")},
        {"no data, capacity 65536: extended Le 00 00", 0, {}, 65536, hex("00 A4 00 00 00 00 00")},
        {"no data, capacity above 65536: the most", 0, {}, 100000, hex("00 A4 00 00 00 00 00")},
        {"data, capacity 0: case 3", 2, hex("66 66"), 0, hex("00 A4 00 00 02 66 66")},
        {"data, capacity 8: Le 08", 2, hex("66 66"), 8, hex("00 A4 00 00 02 66 66 08")},
        {"data, capacity 256: trailing Le 00", 2, hex("66 66"), 256, hex("00 A4 00 00 02 66 66 00")},
        {"data, capacity 16386: extended Lc and Le", 2, hex("66 66"), 16386, hex("00 A4 00 00 00 00 02 66 66 40 02")},
        {"172 bytes, capacity 1056: extended Lc and Le", 172, body172, 1056,
         join("00 A4 00 00 00 00 AC", body172, "04 20")},
        {"module's extended body, capacity 256", extendedBody.size(), extendedBody, 256,
         join("00 A4 00 00 00 01 02", body258, "01 00")},
        {"module's extended body, capacity 0", extendedBody.size(), extendedBody, 0,
         join("00 A4 00 00 00 01 02", body258, "")},
        {"module's extended body, capacity 4", extendedBody.size(), extendedBody, 4,
         join("00 A4 00 00 00 01 02", body258, "00 04")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        IsoCard card;
        card.expect(c.expected, hex("90 00"));
        ExchangeContext exchange(&card);
        ApduRecord record("00 A4 00 00");
        bytes data = c.data;
        std::unique_ptr<std::uint8_t[]> response(new std::uint8_t[c.capacity + 1]);
        record.set64(apduRecord::kLc, c.lc);
        record.setPtr(apduRecord::kData, c.lc ? data.data() : nullptr);
        record.set64(apduRecord::kCapacity, c.capacity);
        record.setPtr(apduRecord::kResponse, response.get());
        EXPECT_EQ(zvhost_transmit(&exchange, record.data()), 0u) << exchange.lastError;
        EXPECT_TRUE(card.ok()) << card.report();
        // Every command the rule writes is one valid ISO form, as the virtual cards parse them.
        const std::optional<zvsim::Apdu> parsed = zvsim::Apdu::parse(exchange.lastCommand);
        ASSERT_TRUE(parsed.has_value());
        // An Le is present exactly when there is room for an answer.
        EXPECT_EQ(parsed->hasLe, c.capacity > 0);
        // The expected Ne: 258 is read as the module's Le 00, so 256. Anything above 65536 is
        // capped at 65536, as in the 100000 case.
        const std::uint64_t ne = c.capacity == 258 ? 256 : std::min<std::uint64_t>(c.capacity, 65536);
        EXPECT_TRUE(c.capacity == 0 || parsed->le == ne) << parsed->le;
    }
    // A recording in front of the reader passes the reader's form on.
    IsoCard card;
    // The recorder passes the reader's form on, so with data and capacity 256 the command still
    // ends in Le 00, which the default form leaves out.
    card.expect(hex("00 A4 00 00 02 66 66 00"), hex("90 00"));
    RecordingTransport recorder(card);
    ExchangeContext exchange(&recorder);
    ApduRecord record("00 A4 00 00");
    bytes data = hex("66 66");
    std::uint8_t response[256];
    record.set64(apduRecord::kLc, 2);
    record.setPtr(apduRecord::kData, data.data());
    record.set64(apduRecord::kCapacity, sizeof response);
    record.setPtr(apduRecord::kResponse, response);
    EXPECT_EQ(zvhost_transmit(&exchange, record.data()), 0u);
    EXPECT_TRUE(card.ok()) << card.report();
}

// zvtool's token library commands reach a reader without the module's sender: the same record
// rules, the same strict form, and an extended body stays extended whatever its length.
TEST(IsoCommandOfModuleCommand, WritesTheModulesCommandsAsTheHostWouldForAReader) {
    // The four leading bytes plus 128 give 132 bytes, 0x84, which is the extended Lc 00 00 84 in
    // its case.
    const std::string item132 = "10 FF 00 80 " + toHex(pattern(128, 7));
    const std::string body172 = toHex(pattern(172, 5));
    // responseSize counts the status word. 16388 leaves 16386 for data, written 40 02, and 0x422
    // leaves 0x420, written 04 20. A responseSize of 2 leaves no room, so no Le is written.
    const struct {
        std::string command;
        std::size_t responseSize;
        std::string expected;
    } cases[] = {
        {"00 A4 08 00 02 66 66 00", 258, "00 A4 08 00 02 66 66 00"},
        {"00 A4 08 00 02 66 66", 258, "00 A4 08 00 02 66 66 00"},
        {"00 B0 00 00 00", 258, "00 B0 00 00 00"},
        {"00 B0 00 00 10", 258, "00 B0 00 00 10"},
        {"00 D6 00 00 03 AA BB CC", 2, "00 D6 00 00 03 AA BB CC"},
        {"80 13 20 00 06 00 05 00 00 00 01 00", 16388, "80 13 20 00 00 00 06 00 05 00 00 00 01 40 02"},
        {"80 0C 03 31 00 00 84 " + item132 + " 04 00", 1026, "80 0C 03 31 00 00 84 " + item132 + " 04 00"},
        {"84 0C 03 31 AC " + body172 + " 04 20", 0x422, "84 0C 03 31 00 00 AC " + body172 + " 04 20"},
        {"00 D6 00 00 05 AA", 258, "00 D6 00 00 05 AA"},
        // The GOST and DataStore label writes: their final byte 02 stays, though the buffer holds
        // the status word alone.
        {"80 17 20 00 03 41 42 43 02", 2, "80 17 20 00 03 41 42 43 02"},
        {"80 30 20 00 01 41 02", 2, "80 30 20 00 01 41 02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.substr(0, 20));
        // A short command whose Le needs two bytes, like the 172-byte one ending 04 20, has its Lc
        // widened to 00 00 AC. A malformed length form, such as 05 followed by one data byte,
        // passes unchanged.
        const bytes written = isoCommandOfModuleCommand(hex(c.command), c.responseSize);
        EXPECT_EQ(toHex(written), toHex(hex(c.expected)));
    }
}

// A command with data but no Le gets the largest extended Le, 00 00, and a short Lc is widened to,
// for example, 00 00 02. Commands that already carry an Le, have no data or are malformed pass
// unchanged.
TEST(VirtualTokenTransport, GivesTheCardTheLargestLeWhereTheRecordFormDroppedIt) {
    const struct {
        const char* recordForm;
        const char* card;
    } cases[] = {
        {"00 A4 00 00", "00 A4 00 00"},
        {"00 B0 00 00 10", "00 B0 00 00 10"},
        {"00 B0 00 00 00", "00 B0 00 00 00"},
        {"00 A4 08 00 02 66 66 08", "00 A4 08 00 02 66 66 08"},
        {"00 A4 08 00 02 66 66", "00 A4 08 00 00 00 02 66 66 00 00"},
        {"80 12 20 00 01 04", "80 12 20 00 00 00 01 04 00 00"},
        {"00 A4 08", "00 A4 08"},                    // no command: the card answers 67 00 itself
        {"00 D6 00 00 05 AA", "00 D6 00 00 05 AA"},  // a wrong length form stays wrong
        {"00 D6 00 00 00 00 02 AA BB", "00 D6 00 00 00 00 02 AA BB 00 00"},
        {"00 D6 00 00 00 00 02 AA BB 00 00", "00 D6 00 00 00 00 02 AA BB 00 00"},
        {"00 D6 00 00 00 00 00 AA", "00 D6 00 00 00 00 00 AA"},  // an extended Lc of zero
        {"00 B0 00 00 00 01 00", "00 B0 00 00 00 01 00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHex(withCapacityAsLe(hex(c.recordForm))), toHex(hex(c.card))) << c.recordForm;
}

// The capacity field is overwritten with the full data length even when that exceeds the buffer,
// while at most capacity bytes are copied. For example, 10 data bytes with capacity 4 copy 4 bytes
// and report 10.
TEST(TransmitCallback, StoresTheAnswerAndItsFullLength) {
    struct {
        const char* name;
        std::uint64_t capacity;
        bytes answerData;
        std::uint16_t sw;
    } cases[] = {
        {"fits", 256, hex("01 02 03"), 0x9000},
        {"exactly the capacity", 4, hex("01 02 03 04"), 0x9000},
        {"longer than the capacity", 4, pattern(10, 1), 0x6282},
        {"no data, status only", 4, {}, 0x6A82},
        {"data but capacity 0", 0, hex("AA"), 0x9000},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // respond builds the data followed by the two status bytes, whatever the command.
        LambdaTransport card([&] { return zvsim::respond(c.answerData, c.sw); });
        ExchangeContext exchange(&card);
        ApduRecord record("00 B0 00 00");
        // Exactly capacity bytes: a copy past the capacity would be a heap overflow.
        std::vector<std::uint8_t> response(c.capacity, 0xEE);
        record.set64(apduRecord::kCapacity, c.capacity);
        // A capacity of 0 passes a null buffer, so the callback must copy nothing at all.
        record.setPtr(apduRecord::kResponse, response.empty() ? nullptr : response.data());

        ASSERT_EQ(zvhost_transmit(&exchange, record.data()), 0u) << exchange.lastError;
        EXPECT_EQ(record.get64(apduRecord::kCapacity), c.answerData.size());
        const std::size_t copied = std::min<std::size_t>(c.capacity, c.answerData.size());
        EXPECT_EQ(bytes(response.begin(), response.begin() + copied),
                  bytes(c.answerData.begin(), c.answerData.begin() + copied));
        // Bytes past the copy keep the 0xEE fill, showing that nothing was written beyond the
        // data.
        for (std::size_t i = copied; i < response.size(); ++i) EXPECT_EQ(response[i], 0xEE) << "byte " << i;
        EXPECT_EQ(record.bytes[apduRecord::kSw1], c.sw >> 8);
        EXPECT_EQ(record.bytes[apduRecord::kSw2], c.sw & 0xFF);
        // Nothing but the capacity word and the status word is written.
        for (std::size_t i = apduRecord::kSw2 + 1; i < apduRecord::kSize; ++i)
            EXPECT_EQ(record.bytes[i], 0) << "byte " << i;
    }
}

// A failure leaves the record untouched and returns a code. That is a TransportError's own code
// when it carries one, otherwise the context's failureCode. Answers shorter than two bytes hold no
// status word and fail the same way.
TEST(TransmitCallback, TransportFailuresAnswerNonZeroCodes) {
    constexpr std::uint32_t kChosen = 0xABCD1234;
    struct {
        const char* name;
        std::function<bytes()> behaviour;
        std::uint32_t expected;
    } cases[] = {
        {"transport error without code", []() -> bytes { throw TransportError("unplugged"); }, kChosen},
        {"transport error with its own code", []() -> bytes { throw TransportError("timeout", 0x6F01); }, 0x6F01},
        {"any other exception", []() -> bytes { throw std::runtime_error("reader gone"); }, kChosen},
        {"one-byte answer", [] { return hex("90"); }, kChosen},
        {"empty answer", [] { return bytes{}; }, kChosen},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LambdaTransport transport(c.behaviour);
        ExchangeContext exchange(&transport);
        // A code the callback cannot produce by itself, so each case shows where its returned code
        // came from.
        exchange.failureCode = kChosen;
        ApduRecord record("00 B0 00 00");
        std::uint8_t response[8];
        record.set64(apduRecord::kCapacity, sizeof response);
        record.setPtr(apduRecord::kResponse, response);
        EXPECT_EQ(zvhost_transmit(&exchange, record.data()), c.expected);
        EXPECT_EQ(record.get64(apduRecord::kCapacity), sizeof response) << "a failed exchange leaves the record alone";
        EXPECT_FALSE(exchange.lastError.empty());
    }
}

// Records that would make the callback read unknown memory are refused before the card is called,
// which the empty exchange list confirms.
TEST(TransmitCallback, RefusesRecordsItCannotTrustWithoutCallingTheCard) {
    ScriptedCard card;
    ExchangeContext exchange(&card);
    ApduRecord dataMissing("00 D6 00 00");
    // Lc of 3 with a null data pointer.
    dataMissing.set64(apduRecord::kLc, 3);
    EXPECT_NE(zvhost_transmit(&exchange, dataMissing.data()), 0u);

    std::uint8_t body[4] = {};
    ApduRecord tooLong("00 D6 00 00");
    // Lc is above kMostCommandData while the body is only 4 bytes. The record is refused on its
    // length before any byte is read.
    tooLong.set64(apduRecord::kLc, kMostCommandData + 1);
    tooLong.setPtr(apduRecord::kData, body);
    EXPECT_NE(zvhost_transmit(&exchange, tooLong.data()), 0u);

    EXPECT_NE(zvhost_transmit(&exchange, nullptr), 0u);
    ApduRecord plain("00 B0 00 00");
    // Without a context there is no failureCode to use, so the fixed kDefaultTransmitFailure comes
    // back.
    EXPECT_EQ(zvhost_transmit(nullptr, plain.data()), kDefaultTransmitFailure);
    EXPECT_TRUE(card.exchanges().empty());
}

// The whole path: the callback rebuilds each command, the recorder notes it, and the virtual token
// routes it to an applet selected by its AID.
TEST(TransmitCallback, ReachesAVirtualTokenAndRecordsTheExchange) {
    zvsim::Token token(hex("3B 02 14 50"));
    auto applet = std::make_unique<zvsim::TableApplet>();
    // The applet answers 00 CA with as many 0x5A bytes as the command's Le, so the capacity chosen
    // below sets the answer length.
    applet->commands.on(0x00, 0xCA, [](const zvsim::Apdu& apdu) { return zvsim::respond(bytes(apdu.le, 0x5A)); });
    token.install(hex("A0 00 00 00 01"), std::move(applet));
    VirtualTokenTransport virtualToken(token);
    RecordingTransport recorder(virtualToken);
    ExchangeContext exchange(&recorder);
    EXPECT_EQ(recorder.atr(), hex("3B 02 14 50"));

    bytes aid = hex("A0 00 00 00 01");
    std::uint8_t response[256];
    ApduRecord select("00 A4 04 00");
    select.set64(apduRecord::kLc, aid.size());
    select.setPtr(apduRecord::kData, aid.data());
    select.set64(apduRecord::kCapacity, sizeof response);
    select.setPtr(apduRecord::kResponse, response);
    ASSERT_EQ(zvhost_transmit(&exchange, select.data()), 0u);
    EXPECT_EQ(select.bytes[apduRecord::kSw1], 0x90);

    ApduRecord get("00 CA 00 00");
    // No data and a capacity of 7 give the command 00 CA 00 00 07, so the applet returns 7 bytes.
    get.set64(apduRecord::kCapacity, 7);
    get.setPtr(apduRecord::kResponse, response);
    ASSERT_EQ(zvhost_transmit(&exchange, get.data()), 0u);
    EXPECT_EQ(get.get64(apduRecord::kCapacity), 7u);
    EXPECT_EQ(response[6], 0x5A);

    ASSERT_EQ(recorder.apduCount(), 2u);
    // The recorded select has no Le although its capacity is 256, the same rule as the three-byte,
    // capacity 256 case above.
    EXPECT_EQ(recorder.exchanges()[0].command, hex("00 A4 04 00 05 A0 00 00 00 01"));
    EXPECT_EQ(recorder.exchanges()[1].command, hex("00 CA 00 00 07"));
    // Sent: 10 bytes of select plus 5 of GET. Received: the select's 90 00, then 7 data bytes and
    // their status word.
    EXPECT_EQ(recorder.bytesSent(), 10u + 5u);
    EXPECT_EQ(recorder.bytesReceived(), 2u + 9u);
}

}  // namespace
