/*
 * Declares the per-connection context together with a case-insensitive string type used for token
 * identifiers. The host creates a context through CreateObject, binds it to a token with
 * bind_with_zorvik, then opens a folder and file and transfers data, logging in with a PIN when
 * file access requires it. The context keeps that state in its fields between calls: the bound
 * token and applet, the host's transmit hooks, the stored PIN and the open folder and file paths.
 */
#pragma once
// One host connection: binds to a token, chooses its applet and maps container files and PINs onto it.

#include <cstdint>
#include <memory>
#include <string>

#include "reader/host_abi.h"
#include "reader/model_descriptors.h"
#include "token/vuvozez.h"

// Character traits that compare ignoring ASCII case (token identifiers in hexadecimal).
struct ci_char_traits : public std::char_traits<char> {
    // Only ASCII A–Z are folded, so non-ASCII bytes compare exactly.
    static char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
    static bool eq(char a, char b) { return fold(a) == fold(b); }
    static bool lt(char a, char b) { return fold(a) < fold(b); }
    // Compares character by character after folding; for example "0AFF" and "0aff" give 0.
    static int compare(const char* a, const char* b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (lt(a[i], b[i])) return -1;
            if (lt(b[i], a[i])) return 1;
        }
        return 0;
    }
    // Returns a pointer to the first character equal to c ignoring case, or nullptr if none of the
    // n characters match.
    static const char* find(const char* s, std::size_t n, char c) {
        for (std::size_t i = 0; i < n; ++i)
            if (eq(s[i], c)) return s + i;
        return nullptr;
    }
};
// With these traits, == between two ci_strings ignores letter case.
typedef std::basic_string<char, ci_char_traits> ci_string;

class TZorvikContext {
public:
    static TZorvikContext* CreateObject(const ISCardInfo* descriptor);
    explicit TZorvikContext(const ISCardInfo* descriptor);
    virtual ~TZorvikContext();
    TZorvikContext(const TZorvikContext&) = delete;
    TZorvikContext& operator=(const TZorvikContext&) = delete;

    // Connection and identity.
    std::uint32_t bind_with_zorvik(void* connectRecord);
    std::uint32_t is_same_media();
    std::uint32_t restore();
    // On success out receives a new context the caller owns; on failure out is left unchanged.
    std::uint32_t duplicate(TZorvikContext*& out);
    std::uint32_t GetUniID(std::string& out);
    std::uint32_t form_zorvik_id(std::string& out);
    std::uint32_t get_zorvikid_len(unsigned long& out);
    // Static, so it needs no bound token; it only converts bytes to hex.
    static std::string GetZorvikStringID(const vuvozez::bytes& id);

    // Container folders and files.
    std::uint32_t open_folder(void* record);
    std::uint32_t close_folder();
    std::uint32_t open_file(void* record);
    std::uint32_t close_file();
    std::uint32_t delete_file(void* record);
    std::uint32_t read_file(void* record);
    std::uint32_t write_file(void* record);
    std::uint32_t chng_fsize(void* record);
    std::uint32_t get_fsize(void* record);

    // PIN.
    std::uint32_t login(void* record);
    std::uint32_t logout();
    std::uint32_t chng_pin(const std::string& newPin);
    // Static: it fills the record without touching any context.
    static std::uint32_t get_password_info(void* record);

    // Read access for tools and tests.
    unsigned short applet() const { return applet_; }
    vuvozez::IToken* token() const { return token_.get(); }
    bool bound() const { return bound_; }
    const vuvozez::path_t& folderPath() const { return folderPath_; }
    const vuvozez::path_t& filePath() const { return filePath_; }

private:
    // Runs an operation; a library exception becomes its host code, anything else 0x1005.
    template <class F>
    std::uint32_t guard(F&& operation) {
        try {
            return operation();
        } catch (const vuvozez::CAException& e) {
            // Only the raw status carried by the exception is passed to ZORVIKERR_TO_SUPERR.
            return ZORVIKERR_TO_SUPERR(static_cast<std::int64_t>(e.rawCode()));
        } catch (...) {
            return SUPERR_UNEXPECTED;
        }
    }
    vuvozez::bytes referenceAtr() const;
    std::unique_ptr<vuvozez::IToken> newToken() const;
    // Empties the stored PIN with a wipe.
    void forgetPin();

    // Empty until the first bind or GetUniID; compared ignoring case with freshly read
    // identifiers.
    ci_string tokenId_;
    std::unique_ptr<ISCardInfo> descriptor_;
    // True only after a bind with a non-null exchange pointer.
    bool bound_ = false;
    std::unique_ptr<vuvozez::IToken> token_;
    // 0 when no applet answered the probe.
    unsigned short applet_ = 0;
    TSCardTransmit transmit_ = nullptr;
    TSupSysEContext_* exchange_ = nullptr;
    // Plaintext PIN from the last successful login or PIN change, wiped through forgetPin; an
    // empty value means there is nothing to replay.
    std::string pin_;
    // Empty means no folder is open; delete_file refuses to run while it is empty.
    vuvozez::path_t folderPath_;
    // Empty means no file is open; the read, write and size operations answer
    // SUPERR_FILE_NOT_FOUND while it is empty.
    vuvozez::path_t filePath_;
};
