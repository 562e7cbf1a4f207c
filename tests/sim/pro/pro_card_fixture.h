#pragma once
// Helpers for the virtual PRO card tests: hexadecimal exchanges, scripts of APDU -> answer,
// create templates and an FCI reader written the way the module builds and reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/pro/pro_card.h"

namespace zvsim::protest {

// Sends a hexadecimal command and answers the response in hexadecimal ("6A 82").
inline std::string ask(ProCard& card, const std::string& command) { return toHex(card.transmit(hex(command))); }

struct Step {
    std::string command;
    std::string answer;  // the whole expected response, data and status word
};

// Runs the steps in order and reports every step whose answer differs.
inline void runScript(ProCard& card, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(ask(card, steps[i].command), toHex(hex(steps[i].answer))) << "step " << i << ": " << steps[i].command;
}

inline std::string hex16(std::uint16_t value) {
    return toHex({static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}
inline std::string hex8(std::uint8_t value) { return toHex({value}); }

inline bool generation4(ProModel model) { return model == ProModel::Pro42 || model == ProModel::Pro42b; }

// CREATE FILE commands as the module sends them for an EF and a DF, in the model's form.
inline std::string createEf(ProModel model, std::uint16_t fid, std::uint16_t size, std::uint8_t read,
                            std::uint8_t write) {
    std::string w = hex8(write);
    std::string access = hex8(read) + " " + w + " " + w + " " + w + " " + w + " " + w + " " + w;
    if (generation4(model))
        return "00 E0 00 00 19 62 17 82 01 01 85 01 00 83 02 " + hex16(fid) + " 80 02 " + hex16(size) + " 86 07 " +
               access;
    return "00 E0 00 00 1D 6F 1B 82 03 01 00 00 85 03 00 00 00 83 02 " + hex16(fid) + " 81 02 " + hex16(size) +
           " 86 07 " + access;
}

inline std::string createDf(ProModel model, std::uint16_t fid, std::uint8_t write) {
    std::string access;
    for (int i = 0; i < 8; ++i) access += " " + hex8(write);
    if (generation4(model))
        return "00 E0 00 00 1A 62 18 82 01 38 85 01 00 83 02 " + hex16(fid) + " 81 02 00 00 86 08" + access;
    return "00 E0 00 00 1E 6F 1C 82 03 38 00 00 85 03 00 00 00 83 02 " + hex16(fid) + " 81 02 00 00 86 08" + access;
}

// SELECT by a path below the MF, as the module sends it (with Le).
inline std::string selectPath(const std::vector<std::uint16_t>& path) {
    std::string command = "00 A4 08 00 " + hex8(static_cast<std::uint8_t>(path.size() * 2));
    for (std::uint16_t id : path) command += " " + hex16(id);
    return command + " 00";
}

// What the module takes from a select answer: type, size and access bytes.
struct ParsedFci {
    int type = 0;
    unsigned size = 0;
    int read = 0xFF;
    int write = 0xFF;
};

// Flat TLV lookup inside [begin, end): one tag byte, one length byte (FF: two more), the value.
inline bool findItem(const bytes& data, std::size_t begin, std::size_t end, std::uint8_t tag, std::size_t& valueBegin,
                     std::size_t& valueLength) {
    std::size_t position = begin;
    while (position + 2 <= end) {
        const std::uint8_t itemTag = data[position];
        if (itemTag == 0x00 || itemTag == 0xFF) return false;
        std::size_t length = data[position + 1];
        std::size_t header = 2;
        if (length == 0xFF) {
            if (position + 4 > end) return false;
            length = static_cast<std::size_t>(data[position + 2]) << 8 | data[position + 3];
            header = 4;
        }
        if (position + header + length > end) return false;
        if (itemTag == tag) {
            valueBegin = position + header;
            valueLength = length;
            return true;
        }
        position += header + length;
    }
    return false;
}

inline ParsedFci parseFci(const bytes& response, std::uint8_t sizeTag) {
    ParsedFci parsed;
    if (response.size() < 2) return parsed;
    const std::size_t end = response.size() - 2;
    std::size_t fciBegin, fciLength, valueBegin, valueLength;
    if (!findItem(response, 0, end, 0x6F, fciBegin, fciLength)) return parsed;
    const std::size_t fciEnd = fciBegin + fciLength;
    if (findItem(response, fciBegin, fciEnd, 0x82, valueBegin, valueLength) && valueLength > 0) {
        parsed.type = response[valueBegin] == 0x38 ? 2 : 1;
        if (parsed.type == 1 && findItem(response, fciBegin, fciEnd, sizeTag, valueBegin, valueLength)) {
            for (std::size_t i = 0; i < valueLength && i < 4; ++i)
                parsed.size = parsed.size << 8 | response[valueBegin + i];
        }
    }
    if (parsed.type && findItem(response, fciBegin, fciEnd, 0x86, valueBegin, valueLength) && valueLength > 0) {
        if (parsed.type == 2) {
            parsed.read = 0;
            parsed.write = response[valueBegin];
        } else {
            parsed.read = response[valueBegin];
            parsed.write = valueLength > 1 ? response[valueBegin + 1] : 0xFF;
        }
    }
    return parsed;
}

inline std::uint8_t sizeTag(ProModel model) { return generation4(model) ? 0x80 : 0x81; }

constexpr ProModel kAllModels[] = {ProModel::Pro16, ProModel::Pro32, ProModel::Pro42, ProModel::Pro42b};

}  // namespace zvsim::protest
