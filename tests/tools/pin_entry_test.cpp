// PINs read from standard input (--pin-stdin): one per line.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "tools/pin_entry.h"

namespace zvtool {
namespace {

// data is declared before file, so the string is built first and its buffer already exists when
// fmemopen opens it. The destructor closes the stream only when fmemopen succeeded.
struct Input {
    explicit Input(const std::string& text) : data(text), file(fmemopen(data.data(), data.size(), "r")) {}
    ~Input() {
        if (file) std::fclose(file);
    }
    std::string data;
    std::FILE* file;
};

TEST(PinFromStandardInput, OneLineEachWithItsEndCut) {
    Input input("12345678\r\nnew pin 1\nlast");
    PinSource pins(true, input.file);
    EXPECT_EQ(pins.read("PIN: ").value(), "12345678");
    // readNew takes a single line for the new PIN from a stream. The next read therefore gets
    // "last", which has no newline after it.
    EXPECT_EQ(pins.readNew("New PIN: ").value(), "new pin 1");  // once, not twice, from a stream
    EXPECT_EQ(pins.read("PIN: ").value(), "last");              // a last line without its newline
    // All three lines have been used, so one more read throws and does not return an empty PIN.
    EXPECT_THROW(pins.read("PIN: "), std::runtime_error);       // the input has ended
}

TEST(PinFromStandardInput, EmptyAndOverlongLinesAreNoPin) {
    // No input, a bare newline, a bare CRLF and a 300-character line each make read throw.
    for (const std::string& text :
         {std::string(""), std::string("\n"), std::string("\r\n"), std::string(300, '7') + "\n"}) {
        Input input(text);
        PinSource pins(true, input.file);
        EXPECT_THROW(pins.read("PIN: "), std::runtime_error) << text.size() << " bytes";
    }
}

TEST(PinSecret, MovesLeaveNothingBehindAndWipeEmpties) {
    Secret first(std::string("12345678"));
    Secret second(std::move(first));
    // The moved-from Secret must report empty, so the PIN is left only in the new Secret.
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second.value(), "12345678");
    second.wipe();
    EXPECT_TRUE(second.empty());
}

}  // namespace
}  // namespace zvtool
