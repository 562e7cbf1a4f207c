/*
 * Turns card status words into canonical codes and raises them, and splits command APDUs into
 * their parts. Each family class rewrites its own status words through a small table with
 * translate, then hands the result to IAppError::raiseSW. That method maps the word with
 * CanonicalSW and raises anything but success, naming this file as the source. extractSW takes the
 * status word from the last two bytes of a response, high byte first except in CErrorR2.
 * parse_capdu splits a command into header, data and expected length, and raises 0x6B00 on
 * malformed input.
 */
#include "token/app_error.h"

namespace vuvozez {

namespace {

const wchar_t kSource[] = L"../token/vuvozez.internal.cpp";

// An inclusive range of status words and the canonical code that all of them map to.
struct Range {
    unsigned short first;
    unsigned short last;
    unsigned short code;
};

// Canonical ISO 7816-4 codes by inclusive range; everything else is unknown (0xFFFF).
const Range kCanonical[] = {
    {0x6281, 0x6281, 0x6281}, {0x6284, 0x6284, 0x6281}, {0x6282, 0x6282, 0x6282}, {0x6283, 0x6283, 0x6283},
    {0x6285, 0x6285, 0x6283}, {0x6981, 0x6981, 0x6283}, {0x6286, 0x6286, 0x6286}, {0x6200, 0x62FF, 0x6200},
    {0x6381, 0x6381, 0x6400}, {0x6300, 0x63FF, 0x6300}, {0x6400, 0x65FF, 0x6400}, {0x6A84, 0x6A84, 0x6400},
    {0x6983, 0x6983, 0x6983}, {0x6986, 0x6986, 0x6A82}, {0x6A82, 0x6A83, 0x6A82}, {0x6A88, 0x6A88, 0x6A82},
    {0x6600, 0x66FF, 0x6900}, {0x6900, 0x69FF, 0x6900}, {0x6A89, 0x6A8A, 0x6A89}, {0x6700, 0x68FF, 0x6B00},
    {0x6A00, 0x6AFF, 0x6B00}, {0x6B00, 0x6B00, 0x6B00}, {0x6C00, 0x6EFF, 0x6B00}, {0x6F00, 0x6FFF, 0x6F00},
};

// Family dialect: a status word (or range) that becomes another before the canonical mapping.
struct Translation {
    unsigned short first;
    unsigned short last;
    unsigned short to;
};

// Returns the target of the first row whose range holds sw, or sw itself when no row does, so row
// order decides overlaps. With kJava, 0x6721 hits its own row and becomes 0x6B00, while 0x6712
// falls through to the 0x6710..0x6733 row and becomes 0x6F00.
template <size_t N>
unsigned short translate(const Translation (&table)[N], unsigned short sw) {
    for (const Translation& t : table)
        if (sw >= t.first && sw <= t.last) return t.to;
    return sw;
}

const Translation kPro[] = {{0x6F86, 0x6F86, 0x6A82}, {0x9850, 0x9850, 0x6F00}};

const Translation kWardshell[] = {{0x6B00, 0x6B00, 0x6A84}};

const Translation kDataStore[] = {
    {0x6701, 0x6701, 0x6A82}, {0x6702, 0x6702, 0x6400}, {0x6703, 0x6703, 0x6300}, {0x6705, 0x6705, 0x6300},
    {0x6707, 0x6707, 0x6300}, {0x6704, 0x6704, 0x6983}, {0x6706, 0x6706, 0x6983}, {0x6708, 0x6708, 0x6A89},
    {0x6709, 0x6709, 0x6900}, {0x670A, 0x670B, 0x6B00}, {0x6F00, 0x6F00, 0x6400},
};

const Translation kJava[] = {
    {0x6701, 0x6701, 0x6283}, {0x6702, 0x6702, 0x6F00}, {0x6703, 0x6703, 0x6A89},
    {0x6704, 0x6704, 0x6B00}, {0x6706, 0x6706, 0x6B00}, {0x6708, 0x6709, 0x6B00},
    {0x6705, 0x6705, 0x6300}, {0x6707, 0x6707, 0x6A82}, {0x6721, 0x6721, 0x6B00},
    {0x6723, 0x6723, 0x6B00}, {0x6725, 0x6725, 0x6B00}, {0x6731, 0x6731, 0x6B00},
    {0x6734, 0x6734, 0x6A82}, {0x6735, 0x6735, 0x6400}, {0x6736, 0x6736, 0x6900},
    {0x6710, 0x6733, 0x6F00},  // the rest of 6710..6733, after the specific rows above
    {0x6737, 0x67FF, 0x6F00},
};

const Translation kGost[] = {
    {0x0005, 0x0005, 0x6F00}, {0x0030, 0x0030, 0x6F00}, {0x0121, 0x0121, 0x6F00}, {0x0006, 0x0006, 0x6400},
    {0x0031, 0x0031, 0x6400}, {0x0010, 0x0010, 0x6900}, {0x0101, 0x0101, 0x6900}, {0x0102, 0x0102, 0x6900},
    {0x0104, 0x0104, 0x6900}, {0x0170, 0x0170, 0x6900}, {0x0012, 0x0012, 0x6A82}, {0x0060, 0x0060, 0x6A82},
    {0x0082, 0x0082, 0x6A82}, {0x0013, 0x0013, 0x6B00}, {0x0062, 0x0063, 0x6B00}, {0x0103, 0x0103, 0x6B00},
    {0x00A0, 0x00A0, 0x6300}, {0x00A2, 0x00A2, 0x6300}, {0x00A4, 0x00A4, 0x6983},
};

}  // namespace

// The success test comes before the table, so 90xx and 61xx return 0. Otherwise the first matching
// range wins, which is why single words come before the wider ranges around them. For example,
// 0x6381 returns 0x6400 although 0x6300..0x63FF would give 0x6300, and 0x6A84 returns 0x6400
// rather than 0x6B00. A word in no range, such as 0x9850, returns 0xFFFF.
unsigned short CanonicalSW(unsigned short sw) {
    const unsigned sw1 = sw >> 8;
    if (sw1 == 0x90 || sw1 == 0x61) return 0;
    for (const Range& r : kCanonical)
        if (sw >= r.first && sw <= r.last) return r.code;
    return 0xFFFF;
}

// SW1 is the second-to-last byte and SW2 the last, so a response ending 6A 82 gives 0x6A82. A
// response of fewer than two bytes yields 0.
unsigned short IAppError::extractSW(const bytes& response) {
    const size_t n = response.size();
    if (n < 2) return 0;
    return static_cast<unsigned short>((response[n - 2] << 8) | response[n - 1]);
}

void IAppError::raiseSW(unsigned short sw) {
    const unsigned short code = CanonicalSW(sw);
    // Only code 0 is skipped, so a word that no range covers still raises, with 0xFFFF.
    if (code != 0) ExternalRaise(code, kSource, __LINE__);
}

// Without the 0x9850 row of kPro, that word would match no canonical range and raise 0xFFFF; with
// it, the word raises 0x6F00.
void CErrorPro::raiseSW(unsigned short sw) { IAppError::raiseSW(translate(kPro, sw)); }

unsigned short CErrorR2::extractSW(const bytes& response) {
    const size_t n = response.size();
    if (n < 2) return 0;
    // Reads the bytes in the reverse order from the base, so a response ending 82 6A gives 0x6A82.
    return static_cast<unsigned short>((response[n - 1] << 8) | response[n - 2]);
}

void CErrorR2::raiseSW(unsigned short sw) { IAppError::raiseSW(translate(kPro, sw)); }
void CErrorJava::raiseSW(unsigned short sw) { IAppError::raiseSW(translate(kJava, sw)); }
void CErrorZovev::raiseSW(unsigned short sw) { IAppError::raiseSW(translate(kJava, sw)); }
// 0x6B00 becomes 0x6A84, which the canonical table maps to 0x6400 instead of 0x6B00.
void CErrorWardshell::raiseSW(unsigned short sw) { IAppError::raiseSW(translate(kWardshell, sw)); }
void CErrorDataStore::raiseSW(unsigned short sw) { IAppError::raiseSW(translate(kDataStore, sw)); }

void CErrorGost::raiseSW(unsigned short sw) {
    const unsigned sw1 = sw >> 8;
    // Strips a 0x6D or 0x6E high byte so that the low byte can match kGost's one-byte codes:
    // 0x6D12 becomes 0x0012, then 0x6A82. A stripped word missing from kGost matches no canonical
    // range and raises 0xFFFF.
    if (sw1 == 0x6D || sw1 == 0x6E) sw = sw & 0xFF;
    IAppError::raiseSW(translate(kGost, sw));
}

// header receives the four header bytes. Lc is one byte when byte 4 is non-zero; when byte 4 is
// zero and the command has at least seven bytes, Lc is the two bytes after it. For example, 00 A4
// 04 00 02 3F 00 gives Lc 2, data 3F 00 and le 0.
void IAPDUDefinitions::parse_capdu(const bytes& capdu, bytes& header, bytes& data, unsigned short& le) {
    const size_t n = capdu.size();
    if (n < 4) ExternalRaise(0x6B00, kSource, __LINE__);
    header.assign(capdu.begin(), capdu.begin() + 4);
    size_t lc = 0;
    size_t start = 4;
    if (n > 4 && capdu[4] != 0) {
        lc = capdu[4];
        start = 5;
    } else if (n >= 7 && capdu[4] == 0) {
        lc = (static_cast<size_t>(capdu[5]) << 8) | capdu[6];
        start = 7;
    }
    // When nothing follows the length field, the value read is the expected length, not Lc. For
    // example, 00 B0 00 00 10 gives empty data and le 0x10, and a bare four-byte header gives le
    // 0.
    if (n - 1 < start) {
        data.clear();
        le = static_cast<unsigned short>(lc);
        return;
    }
    const size_t end = start + lc;
    // An Lc that reaches past the end of the command raises before any data is copied.
    if (end > n) ExternalRaise(0x6B00, kSource, __LINE__);
    data.assign(capdu.begin() + start, capdu.begin() + end);
    const size_t rest = n - end;
    // The bytes after the data are Le: none, one byte, two bytes, or three bytes whose first byte
    // must be zero. Anything longer raises.
    switch (rest) {
        case 0: le = 0; break;
        case 1: le = capdu[end]; break;
        case 2: le = static_cast<unsigned short>((capdu[end] << 8) | capdu[end + 1]); break;
        case 3:
            if (capdu[end] != 0) ExternalRaise(0x6B00, kSource, __LINE__);
            le = static_cast<unsigned short>((capdu[end + 1] << 8) | capdu[end + 2]);
            break;
        default: ExternalRaise(0x6B00, kSource, __LINE__);
    }
}

}  // namespace vuvozez
