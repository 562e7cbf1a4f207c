#pragma once
// Host function identifiers and host codes, as the host crypto provider defines them.
#include <cstdint>
#include <string>

namespace zvhost {

// Function identifiers served by a media handle's table.
constexpr std::uint32_t SUPSYS_FUN_INSTANCE = 5;
constexpr std::uint32_t SUPSYS_FUN_CONTEXT_DUP = 6;
constexpr std::uint32_t SUPSYS_FUN_CONTEXT_FREE = 7;
constexpr std::uint32_t SUPSYS_FUN_IDS_BLOCK = 8;
constexpr std::uint32_t SUPSYS_FUN_CALL = 13;
constexpr std::uint32_t SUPSYS_FUN_VERSIONSUPPORT = 18;
constexpr std::uint32_t READER_FUN_PASSWD_LENGTH = 771;
constexpr std::uint32_t SUPSYS_FUN_REGISTER = 4096;
constexpr std::uint32_t SUPSYS_FUN_UNREGISTER = 4097;
constexpr std::uint32_t READER_FUN_SAME_MEDIA = 8960;
constexpr std::uint32_t READER_FUN_CONNECT_CARRIER = 8963;
constexpr std::uint32_t READER_FUN_RESTORE_CONTEXT = 8965;
constexpr std::uint32_t READER_FUN_UNIQUE_GET = 13056;
constexpr std::uint32_t READER_FUN_FOLDER_OPEN = 13061;
constexpr std::uint32_t READER_FUN_FOLDER_CLOSE = 13062;
constexpr std::uint32_t READER_FUN_PRIME = 13063;
constexpr std::uint32_t READER_FUN_LOGIN = 21249;
constexpr std::uint32_t READER_FUN_LOGOUT = 21250;
constexpr std::uint32_t READER_FUN_PRIME_LOGIN = 21251;
constexpr std::uint32_t READER_FUN_FOLDER_CLEAR = 25344;
constexpr std::uint32_t READER_FUN_PASSWD_CHANGE = 25345;
constexpr std::uint32_t READER_FUN_OPEN = 25346;
constexpr std::uint32_t READER_FUN_CLOSE = 25347;
constexpr std::uint32_t READER_FUN_UNLINK = 25348;
constexpr std::uint32_t READER_FUN_READ = 29440;
constexpr std::uint32_t READER_FUN_WRITE = 29441;
constexpr std::uint32_t READER_FUN_CHSIZE = 29442;
constexpr std::uint32_t READER_FUN_LENGTH = 29443;

// The 28 identifiers every media handle serves, ascending.
constexpr std::uint32_t kServedFunctions[28] = {
    SUPSYS_FUN_INSTANCE,      SUPSYS_FUN_CONTEXT_DUP,    SUPSYS_FUN_CONTEXT_FREE,    SUPSYS_FUN_IDS_BLOCK,
    SUPSYS_FUN_CALL,          SUPSYS_FUN_VERSIONSUPPORT, READER_FUN_PASSWD_LENGTH,   SUPSYS_FUN_REGISTER,
    SUPSYS_FUN_UNREGISTER,    READER_FUN_SAME_MEDIA,     READER_FUN_CONNECT_CARRIER, READER_FUN_RESTORE_CONTEXT,
    READER_FUN_UNIQUE_GET,    READER_FUN_FOLDER_OPEN,    READER_FUN_FOLDER_CLOSE,    READER_FUN_PRIME,
    READER_FUN_LOGIN,         READER_FUN_LOGOUT,         READER_FUN_PRIME_LOGIN,     READER_FUN_FOLDER_CLEAR,
    READER_FUN_PASSWD_CHANGE, READER_FUN_OPEN,           READER_FUN_CLOSE,           READER_FUN_UNLINK,
    READER_FUN_READ,          READER_FUN_WRITE,          READER_FUN_CHSIZE,          READER_FUN_LENGTH,
};

// Host codes.
constexpr std::uint32_t SUPERR_SUCCESS = 0x0000;
constexpr std::uint32_t SUPERR_NO_CONTEXT = 0x1001;
constexpr std::uint32_t SUPERR_FAILURE = 0x1002;
constexpr std::uint32_t SUPERR_BAD_ARGUMENT = 0x1003;
constexpr std::uint32_t SUPERR_NOT_SUPPORTED = 0x1004;
constexpr std::uint32_t SUPERR_UNEXPECTED = 0x1005;
constexpr std::uint32_t SUPERR_TOKEN_UNUSABLE = 0x3001;
constexpr std::uint32_t SUPERR_OTHER_MEDIA = 0x3002;
constexpr std::uint32_t SUPERR_NO_MEDIA = 0x3003;
constexpr std::uint32_t SUPERR_END_OF_FILE = 0x3005;
constexpr std::uint32_t SUPERR_WRONG_PIN = 0x3006;
constexpr std::uint32_t SUPERR_NO_PIN = 0x3007;
constexpr std::uint32_t SUPERR_PIN_BLOCKED = 0x3008;
constexpr std::uint32_t SUPERR_NO_SPACE = 0x3009;
constexpr std::uint32_t SUPERR_FILE_NOT_FOUND = 0x300A;
constexpr std::uint32_t SUPERR_FILE_EXISTS = 0x300B;
constexpr std::uint32_t SUPERR_DATA_INVALID = 0x300C;
constexpr std::uint32_t SUPERR_NO_FOLDER = 0x300D;
constexpr std::uint32_t SUPERR_SHORT_TRANSFER = 0x30FC;

// "SUPERR_BAD_ARGUMENT" for 0x1003, "SUCCESS" for 0, "unknown host code" otherwise.
const char* superrName(std::uint32_t code);
// What a host code means, as a plain sentence that can lead an error message: "the container
// folder does not exist" for 0x300D; "a code the host does not know" for others.
const char* superrSentence(std::uint32_t code);
// "0x1003 SUPERR_BAD_ARGUMENT": for test messages.
std::string describeCode(std::uint32_t code);
// "READER_FUN_READ" for 29440; "unknown function" for identifiers the handles do not serve.
const char* functionName(std::uint32_t id);

}  // namespace zvhost
