/*
 * Connects the host to a real token through PC/SC. PcscContext owns an established context, lists
 * readers and their states and answers-to-reset, and picks one reader from an index, a name or
 * part of a name. PcscTransport connects to that reader in shared mode, holds a transaction for
 * its whole life and sends each command with the send PCI that matches the negotiated protocol.
 * Every failing PC/SC call becomes a PcscError, a TransportError that carries the PC/SC code, so
 * ExchangeContext::exchange passes that code on as its transmit code.
 */
#include "host/pcsc_transport.h"

#include <PCSC/winscard.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <type_traits>

namespace zvhost {

// Handles are stored as plain long values, so the build stops on a platform where these PC/SC
// types are anything else.
static_assert(std::is_same<SCARDCONTEXT, long>::value && std::is_same<SCARDHANDLE, long>::value &&
                  std::is_same<DWORD, unsigned long>::value,
              "pcsc-lite handles are kept as long");

namespace {

std::string describe(const std::string& call, long code) {
    char number[16];
    // Masked to 32 bits, so a negative long still prints as exactly eight hex digits.
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code) & 0xFFFFFFFFul);
    return call + ": " + pcsc_stringify_error(static_cast<LONG>(code)) + " (" + number + ")";
}

void check(const char* call, LONG code) {
    if (code != SCARD_S_SUCCESS) throw PcscError(call, code);
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The largest answer a reader gives: extended data and the status word.
constexpr DWORD kMostResponse = 65536 + 2;

}  // namespace

// The code is kept whole in scardCode_ and also narrowed to 32 bits as the transport error code.
PcscError::PcscError(const std::string& call, long code)
    : TransportError(describe(call, code), static_cast<std::uint32_t>(code)), scardCode_(code) {}

PcscContext::PcscContext() {
    SCARDCONTEXT context = 0;
    check("SCardEstablishContext", SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context));
    context_ = context;
}

// The release result is dropped, because a destructor has no way to report it.
PcscContext::~PcscContext() { SCardReleaseContext(context_); }

std::vector<std::string> PcscContext::readers() const {
    DWORD length = 0;
    // The first call passes no buffer and only asks for the length; the second call fills a buffer
    // of that size.
    LONG code = SCardListReaders(context_, nullptr, nullptr, &length);
    if (code == SCARD_E_NO_READERS_AVAILABLE) return {};
    check("SCardListReaders", code);
    std::string buffer(length, '\0');
    code = SCardListReaders(context_, nullptr, buffer.data(), &length);
    // Readers can go away between the two calls, so the no-readers answer is accepted again here.
    if (code == SCARD_E_NO_READERS_AVAILABLE) return {};
    check("SCardListReaders", code);
    // Trimmed to the length the second call reports, and never grown past the buffer.
    buffer.resize(std::min<std::size_t>(length, buffer.size()));

    // A multi-string: names separated by one zero byte, ended by two.
    std::vector<std::string> names;
    std::size_t start = 0;
    // Stops at an empty name, which is the second zero of the terminator; a last name without a
    // terminating zero is taken to the end of the buffer.
    while (start < buffer.size() && buffer[start] != '\0') {
        const std::size_t end = buffer.find('\0', start);
        names.push_back(buffer.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

std::vector<ReaderState> PcscContext::states() const {
    const std::vector<std::string> names = readers();
    if (names.empty()) return {};
    std::vector<SCARD_READERSTATE> query(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        query[i] = SCARD_READERSTATE{};
        query[i].szReader = names[i].c_str();
        // Starting from SCARD_STATE_UNAWARE with a zero timeout makes the call return the current
        // states at once instead of waiting for a change.
        query[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    check("SCardGetStatusChange", SCardGetStatusChange(context_, 0, query.data(), static_cast<DWORD>(query.size())));

    std::vector<ReaderState> states;
    for (std::size_t i = 0; i < names.size(); ++i) {
        ReaderState state;
        state.name = names[i];
        const DWORD event = query[i].dwEventState;
        state.cardPresent = (event & SCARD_STATE_PRESENT) != 0;
        state.exclusive = (event & SCARD_STATE_EXCLUSIVE) != 0;
        state.mute = (event & SCARD_STATE_MUTE) != 0;
        // cbAtr is clamped to the array size, so a bad length cannot read past rgbAtr; a reader
        // with no card keeps an empty atr.
        const DWORD atrLength = std::min<DWORD>(query[i].cbAtr, sizeof query[i].rgbAtr);
        if (state.cardPresent) state.atr.assign(query[i].rgbAtr, query[i].rgbAtr + atrLength);
        states.push_back(std::move(state));
    }
    return states;
}

// Tried in order: all digits as an index, then an exact name, then a single case-insensitive
// substring match. With two readers, "1" returns the second reader, "12" throws, and a part
// matching both throws and lists both names.
std::string PcscContext::resolve(const std::string& nameOrIndex) const {
    const std::vector<std::string> names = readers();
    if (names.empty()) throw std::runtime_error("no PC/SC reader is attached");
    if (!nameOrIndex.empty() &&
        std::all_of(nameOrIndex.begin(), nameOrIndex.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More than six digits counts as out of range at once, so stoul never sees a value too
        // large for it.
        const unsigned long index = nameOrIndex.size() > 6 ? names.size() : std::stoul(nameOrIndex);
        if (index >= names.size())
            throw std::runtime_error("there is no reader " + nameOrIndex + " (readers 0 to " +
                                     std::to_string(names.size() - 1) + ")");
        return names[index];
    }
    for (const std::string& name : names)
        if (name == nameOrIndex) return name;
    std::vector<std::string> matches;
    for (const std::string& name : names)
        if (lower(name).find(lower(nameOrIndex)) != std::string::npos) matches.push_back(name);
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) throw std::runtime_error("no reader's name contains '" + nameOrIndex + "'");
    std::string message = "'" + nameOrIndex + "' names more than one reader:";
    for (const std::string& match : matches) message += " '" + match + "'";
    throw std::runtime_error(message);
}

PcscTransport::PcscTransport(const PcscContext& context, const std::string& reader)
    : context_(context), reader_(reader) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    LONG connected = SCardConnect(context_.handle(), reader_.c_str(), SCARD_SHARE_SHARED,
                                  SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    // Only a protocol mismatch falls back to the raw protocol; any other connect failure goes
    // straight to check.
    if (connected == SCARD_E_PROTO_MISMATCH)
        connected =
            SCardConnect(context_.handle(), reader_.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_RAW, &card, &protocol);
    check("SCardConnect", connected);
    card_ = card;
    activeProtocol_ = protocol;
    try {
        // Holding the transaction keeps other applications from interleaving commands until the
        // transport is destroyed.
        check("SCardBeginTransaction", SCardBeginTransaction(card_));
        inTransaction_ = true;
        char name[1024];
        DWORD nameLength = sizeof name;
        DWORD state = 0;
        DWORD statusProtocol = 0;
        BYTE atr[MAX_ATR_SIZE];
        DWORD atrLength = sizeof atr;
        // Called to get the answer-to-reset; the reader name, state and protocol it also returns
        // are not kept.
        check("SCardStatus", SCardStatus(card_, name, &nameLength, &state, &statusProtocol, atr, &atrLength));
        atr_.assign(atr, atr + std::min<DWORD>(atrLength, sizeof atr));
    } catch (...) {
        if (inTransaction_) SCardEndTransaction(card_, SCARD_LEAVE_CARD);
        SCardDisconnect(card_, SCARD_LEAVE_CARD);
        throw;
    }
}

PcscTransport::~PcscTransport() {
    if (inTransaction_) SCardEndTransaction(card_, SCARD_LEAVE_CARD);
    SCardDisconnect(card_, SCARD_LEAVE_CARD);
}

const char* PcscTransport::protocolName() const {
    switch (activeProtocol_) {
        case SCARD_PROTOCOL_T0: return "T=0";
        case SCARD_PROTOCOL_T1: return "T=1";
        // Any protocol other than T=0 or T=1, including the raw fallback, is named RAW.
        default: return "RAW";
    }
}

bytes PcscTransport::transmit(const bytes& command) {
    const SCARD_IO_REQUEST* sendPci = activeProtocol_ == SCARD_PROTOCOL_T1   ? SCARD_PCI_T1
                                      : activeProtocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0
                                                                             : SCARD_PCI_RAW;
    // Sized for the largest extended answer so no reply is cut short, then shrunk to the length
    // the reader returns.
    bytes response(kMostResponse);
    DWORD responseLength = kMostResponse;
    check("SCardTransmit", SCardTransmit(card_, sendPci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                         response.data(), &responseLength));
    response.resize(std::min<DWORD>(responseLength, kMostResponse));
    return response;
}

}  // namespace zvhost
