/*
 * Turns the host codes and function identifiers declared in host/codes.h into text for messages
 * and tests. superrName and functionName return the constant's name, superrSentence returns a
 * plain-language meaning, and describeCode joins the hexadecimal value with the name. Each lookup
 * is a switch with a fallback string for any value it does not list, so none of them fails or
 * returns null on an unknown code.
 */
#include "host/codes.h"

#include <cstdio>

namespace zvhost {

// Returns string literals that stay valid for the program's life; SUCCESS is spelled without the
// SUPERR_ prefix that every other name keeps.
const char* superrName(std::uint32_t code) {
    switch (code) {
        case SUPERR_SUCCESS: return "SUCCESS";
        case SUPERR_NO_CONTEXT: return "SUPERR_NO_CONTEXT";
        case SUPERR_FAILURE: return "SUPERR_FAILURE";
        case SUPERR_BAD_ARGUMENT: return "SUPERR_BAD_ARGUMENT";
        case SUPERR_NOT_SUPPORTED: return "SUPERR_NOT_SUPPORTED";
        case SUPERR_UNEXPECTED: return "SUPERR_UNEXPECTED";
        case SUPERR_TOKEN_UNUSABLE: return "SUPERR_TOKEN_UNUSABLE";
        case SUPERR_OTHER_MEDIA: return "SUPERR_OTHER_MEDIA";
        case SUPERR_NO_MEDIA: return "SUPERR_NO_MEDIA";
        case SUPERR_END_OF_FILE: return "SUPERR_END_OF_FILE";
        case SUPERR_WRONG_PIN: return "SUPERR_WRONG_PIN";
        case SUPERR_NO_PIN: return "SUPERR_NO_PIN";
        case SUPERR_PIN_BLOCKED: return "SUPERR_PIN_BLOCKED";
        case SUPERR_NO_SPACE: return "SUPERR_NO_SPACE";
        case SUPERR_FILE_NOT_FOUND: return "SUPERR_FILE_NOT_FOUND";
        case SUPERR_FILE_EXISTS: return "SUPERR_FILE_EXISTS";
        case SUPERR_DATA_INVALID: return "SUPERR_DATA_INVALID";
        case SUPERR_NO_FOLDER: return "SUPERR_NO_FOLDER";
        case SUPERR_SHORT_TRANSFER: return "SUPERR_SHORT_TRANSFER";
        // Any value outside the listed constants lands here, for example 0x3004, which lies
        // between two listed codes.
        default: return "unknown host code";
    }
}

// Sentences start in lower case and have no final period, so a caller can place one after other
// text in a message.
const char* superrSentence(std::uint32_t code) {
    switch (code) {
        case SUPERR_SUCCESS: return "done";
        case SUPERR_NO_CONTEXT: return "the module made no context";
        case SUPERR_FAILURE: return "the token refused the operation";
        case SUPERR_BAD_ARGUMENT: return "an argument record was missing, too small or out of range";
        case SUPERR_NOT_SUPPORTED: return "the operation is not supported";
        // This one code covers two causes, so its sentence names both.
        case SUPERR_UNEXPECTED: return "the context is not connected to a token, or an unexpected failure";
        // Like the line above, one code stands for two causes.
        case SUPERR_TOKEN_UNUSABLE: return "no usable applet on the token, or a status word the module does not know";
        case SUPERR_OTHER_MEDIA: return "the token in the reader is another one";
        case SUPERR_NO_MEDIA: return "the token's identifier could not be read";
        case SUPERR_END_OF_FILE: return "end of file";
        case SUPERR_WRONG_PIN: return "wrong PIN";
        case SUPERR_NO_PIN: return "no PIN given, or the token refused the login";
        case SUPERR_PIN_BLOCKED: return "the PIN is blocked";
        case SUPERR_NO_SPACE: return "not enough room on the token";
        case SUPERR_FILE_NOT_FOUND: return "the file does not exist";
        case SUPERR_FILE_EXISTS: return "the file already exists";
        case SUPERR_DATA_INVALID: return "the data may be corrupted";
        case SUPERR_NO_FOLDER: return "the container folder does not exist";
        case SUPERR_SHORT_TRANSFER: return "fewer bytes were transferred than asked";
        // An unknown code still gives a readable sentence, never an empty string, so a message
        // built from it stays whole.
        default: return "a code the host does not know";
    }
}

// Formats the code in upper-case hex without padding and appends the name: 0x300D becomes "0x300D
// SUPERR_NO_FOLDER", and 7 becomes "0x7 unknown host code".
std::string describeCode(std::uint32_t code) {
    // Twelve bytes at most are needed ("0x", eight hex digits, the space and the terminator), so
    // snprintf never truncates a 32-bit code.
    char text[24];
    std::snprintf(text, sizeof text, "0x%X ", code);
    // The char array decays to a pointer and is joined with a std::string, so the result is a new
    // string owned by the caller.
    return text + std::string(superrName(code));
}

// Lists all 28 identifiers of kServedFunctions; anything else, including 0, gives "unknown
// function".
const char* functionName(std::uint32_t id) {
    switch (id) {
        case SUPSYS_FUN_INSTANCE: return "SUPSYS_FUN_INSTANCE";
        case SUPSYS_FUN_CONTEXT_DUP: return "SUPSYS_FUN_CONTEXT_DUP";
        case SUPSYS_FUN_CONTEXT_FREE: return "SUPSYS_FUN_CONTEXT_FREE";
        case SUPSYS_FUN_IDS_BLOCK: return "SUPSYS_FUN_IDS_BLOCK";
        case SUPSYS_FUN_CALL: return "SUPSYS_FUN_CALL";
        case SUPSYS_FUN_VERSIONSUPPORT: return "SUPSYS_FUN_VERSIONSUPPORT";
        case READER_FUN_PASSWD_LENGTH: return "READER_FUN_PASSWD_LENGTH";
        case SUPSYS_FUN_REGISTER: return "SUPSYS_FUN_REGISTER";
        case SUPSYS_FUN_UNREGISTER: return "SUPSYS_FUN_UNREGISTER";
        case READER_FUN_SAME_MEDIA: return "READER_FUN_SAME_MEDIA";
        case READER_FUN_CONNECT_CARRIER: return "READER_FUN_CONNECT_CARRIER";
        case READER_FUN_RESTORE_CONTEXT: return "READER_FUN_RESTORE_CONTEXT";
        case READER_FUN_UNIQUE_GET: return "READER_FUN_UNIQUE_GET";
        case READER_FUN_FOLDER_OPEN: return "READER_FUN_FOLDER_OPEN";
        case READER_FUN_FOLDER_CLOSE: return "READER_FUN_FOLDER_CLOSE";
        case READER_FUN_PRIME: return "READER_FUN_PRIME";
        case READER_FUN_LOGIN: return "READER_FUN_LOGIN";
        case READER_FUN_LOGOUT: return "READER_FUN_LOGOUT";
        case READER_FUN_PRIME_LOGIN: return "READER_FUN_PRIME_LOGIN";
        case READER_FUN_FOLDER_CLEAR: return "READER_FUN_FOLDER_CLEAR";
        case READER_FUN_PASSWD_CHANGE: return "READER_FUN_PASSWD_CHANGE";
        case READER_FUN_OPEN: return "READER_FUN_OPEN";
        case READER_FUN_CLOSE: return "READER_FUN_CLOSE";
        case READER_FUN_UNLINK: return "READER_FUN_UNLINK";
        case READER_FUN_READ: return "READER_FUN_READ";
        case READER_FUN_WRITE: return "READER_FUN_WRITE";
        case READER_FUN_CHSIZE: return "READER_FUN_CHSIZE";
        case READER_FUN_LENGTH: return "READER_FUN_LENGTH";
        default: return "unknown function";
    }
}

}  // namespace zvhost
