/*
 * Builds the FCI answered to a select and reads create templates for the PRO file system, in the
 * form held in form_. The Classic form uses three-byte 82 and 85 values and tag 81 for an EF size.
 * The other form uses one-byte values and tag 80. fci wraps its answer in 6F in both forms.
 * parseTemplate expects 6F for Classic and 62 otherwise, and checks access lengths against the EF
 * and DF constants given to the ISO base.
 */
#include "sim/pro/pro_templates.h"

#include <map>

namespace zvsim {

namespace {

constexpr std::uint8_t kEfDescriptor = 0x01;
constexpr std::uint8_t kDfDescriptor = 0x38;

// Writes tag, one length byte and value.
void putItem(bytes& out, std::uint8_t tag, const bytes& value) {
    out.push_back(tag);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// Big-endian: 0x3F00 becomes 3F 00.
bytes be16(std::uint16_t value) { return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}; }

}  // namespace

ProFileSystem::ProFileSystem(ProTemplateForm form, std::uint32_t totalMemory, const SecurityState& security)
    : IsoFileSystem(totalMemory, security, kProEfAccessLength, kProDfAccessLength), form_(form) {}

bytes ProFileSystem::fci(const IsoFile& file) const {
    const bool classic = form_ == ProTemplateForm::Classic;
    const std::uint8_t descriptor = file.isDf() ? kDfDescriptor : kEfDescriptor;
    bytes body;
    putItem(body, 0x82, classic ? bytes{descriptor, 0x00, 0x00} : bytes{descriptor});
    putItem(body, 0x85, classic ? bytes{0x00, 0x00, 0x00} : bytes{0x00});
    putItem(body, 0x83, be16(file.fid));
    // A DF always reports size 0 under tag 81. Only an EF's size tag depends on the form. Example,
    // a Classic EF 1001 of 0x20 bytes: 82 03 01 00 00, 85 03 00 00 00, 83 02 10 01, 81 02 00 20
    // and 86 07 with the access bytes make 27 bytes, so the answer is 6F 1B followed by the body.
    if (file.isDf())
        putItem(body, 0x81, be16(0));
    else
        putItem(body, classic ? 0x81 : 0x80, be16(static_cast<std::uint16_t>(file.data.size())));
    putItem(body, 0x86, file.access);
    bytes answer;
    putItem(answer, 0x6F, body);
    return answer;
}

FileSpec ProFileSystem::parseTemplate(const bytes& data) const {
    const bool classic = form_ == ProTemplateForm::Classic;
    const std::uint8_t outerTag = classic ? 0x6F : 0x62;
    const std::size_t descriptorLength = classic ? 3 : 1;
    const std::uint8_t efSizeTag = classic ? 0x81 : 0x80;

    // The outer length must be short form and cover exactly the rest of the data, so missing or
    // trailing bytes give 6A80.
    if (data.size() < 2 || data[0] != outerTag || data[1] >= 0x80 || data[1] != data.size() - 2) fail(sw::kWrongData);
    std::map<std::uint8_t, bytes> items;
    std::size_t position = 2;
    while (position < data.size()) {
        if (data.size() - position < 2) fail(sw::kWrongData);
        const std::uint8_t tag = data[position];
        const std::size_t length = data[position + 1];
        // Tags 00 and FF are refused, as are long-form lengths and any item that runs past the
        // end.
        if (tag == 0x00 || tag == 0xFF || length >= 0x80 || data.size() - position - 2 < length) fail(sw::kWrongData);
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(position + 2);
        // A repeated tag makes emplace fail and is refused.
        if (!items.emplace(tag, bytes(first, first + static_cast<std::ptrdiff_t>(length))).second) fail(sw::kWrongData);
        position += 2 + length;
    }

    FileSpec parsed;
    auto item = [&](std::uint8_t tag) -> const bytes* {
        auto found = items.find(tag);
        return found == items.end() ? nullptr : &found->second;
    };
    const bytes* descriptor = item(0x82);
    const bytes* fid = item(0x83);
    const bytes* access = item(0x86);
    // Tags other than 82, 83, 86 and the EF size tag, 85 included, are accepted and ignored.
    if (!descriptor || descriptor->size() != descriptorLength || !fid || fid->size() != 2 || !access)
        fail(sw::kWrongData);
    // The access length must match the kind: 7 bytes for an EF, 8 for a DF.
    if ((*descriptor)[0] == kEfDescriptor) {
        parsed.type = FileType::Ef;
        const bytes* size = item(efSizeTag);
        if (!size || size->size() != 2 || access->size() != kProEfAccessLength) fail(sw::kWrongData);
        parsed.size = static_cast<std::uint16_t>((*size)[0] << 8 | (*size)[1]);
    } else if ((*descriptor)[0] == kDfDescriptor) {
        parsed.type = FileType::Df;
        if (access->size() != kProDfAccessLength) fail(sw::kWrongData);
    } else {
        fail(sw::kWrongData);
    }
    parsed.fid = static_cast<std::uint16_t>((*fid)[0] << 8 | (*fid)[1]);
    parsed.access = *access;
    return parsed;
}

}  // namespace zvsim
