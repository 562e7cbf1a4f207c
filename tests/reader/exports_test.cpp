/*
 * Runs `nm -D --defined-only` on the built module and collects the name column of each symbol
 * line. It then compares that set with a fixed list, so an extra export or a missing one fails the
 * test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

// The module exports its ten handle functions and its resource record, nothing else.
TEST(Exports, OnlyTheHandleFunctionsAndTheResourceRecord) {
    const std::string command = std::string("nm -D --defined-only '") + ZV_MODULE_PATH + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[900];
        // A line is kept only when it has three fields (address, type, name), and the name is
        // limited to 899 characters so it fits the buffer.
        if (sscanf(line, "%63s %7s %899s", address, type, name) == 3) symbols.insert(name);
    }
    // `pclose` returns `nm`'s exit status, so a missing module or an `nm` error fails here rather
    // than as an empty symbol set.
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected = {
        "ZV_RESOURCE",
        "olvani_wardshell_media_get_handle",
        "tarvisk_lt_media_get_handle",
        "tarvisk_media_get_handle",
        "zorvik_java_10_media_get_handle",
        "zorvik_java_10b_media_get_handle",
        "zorvik_pro16_media_get_handle",
        "zorvik_pro32_media_get_handle",
        "zorvik_pro_m420_media_get_handle",
        "zorvik_pro_m420b_media_get_handle",
        "zorvik_r2_media_get_handle",
    };
    EXPECT_EQ(symbols, expected);
}
