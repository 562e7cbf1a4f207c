/*
 * Entry points called by the host, each with an opaque context handle and a record whose first
 * 64-bit word is its size. Each one checks the record's minimum size, and the context when it uses
 * one, then forwards to a TZorvikContext method. Most set the size word only when that method
 * answers 0. The context handle is the pointer that zorvik_register stores in its record, and it
 * is freed by zorvik_unregister or zorvik_context_free.
 */
#include "reader/entries.h"

#include <cstring>
#include <string>

#include "reader/ZVContext.h"
#include "reader/host_abi.h"
#include "token/secret.h"

using namespace hostrec;

namespace {

// The handle is the TZorvikContext pointer handed out by zorvik_register or zorvik_context_dup.
TZorvikContext* ctx(void* context) { return static_cast<TZorvikContext*>(context); }

// Context and record present, record at least `minimum` bytes.
bool checked(void* context, void* record, std::uint64_t minimum) { return context && fits(record, minimum); }

// A context operation on a record whose size word is set to `size` when it answers 0.
template <class F>
std::uint32_t withSize(void* record, std::uint64_t size, F&& operation) {
    // The size word at offset 0 is written only on a 0 answer; failures leave it untouched.
    const std::uint32_t code = operation();
    if (code == 0) setU64(record, 0, size);
    return code;
}

// The mode block of the folder-open and file-open records: present and at least 8 bytes.
bool modeBlockOk(void* record, std::size_t lengthOffset, std::size_t pointerOffset) {
    // Requires both a non-null pointer and a stated length of at least 8 bytes, since createAsked
    // reads the first byte through that pointer.
    return ptr(record, pointerOffset) != nullptr && u64(record, lengthOffset) >= 8;
}

// Shared by read and write. Lengths above 65534 are refused; a zero length or a null buffer
// answers 0 without touching the token or the size word. Otherwise the size word is set to 32
// whatever the operation answers.
std::uint32_t transfer(void* context, void* record, std::uint32_t (TZorvikContext::*operation)(void*)) {
    if (!checked(context, record, 32) || u64(record, 16) > 65534) return SUPERR_BAD_ARGUMENT;
    if (u64(record, 16) == 0 || ptr(record, 24) == nullptr) return 0;
    const std::uint32_t code = (ctx(context)->*operation)(record);
    setU64(record, 0, 32);
    return code;
}

}  // namespace

std::uint32_t zorvik_register(void*, void* record, const ISCardInfo* descriptor) {
    // The new context's pointer is returned at offset 8.
    if (!fits(record, 48)) return SUPERR_BAD_ARGUMENT;
    TZorvikContext* created = TZorvikContext::CreateObject(descriptor);
    if (!created) return SUPERR_NO_CONTEXT;
    setPtr(record, 8, created);
    return 0;
}

// Requires a 16-byte record but writes nothing back to it.
std::uint32_t zorvik_unregister(void* context, void* record) {
    if (!checked(context, record, 16)) return SUPERR_BAD_ARGUMENT;
    delete ctx(context);
    return 0;
}

std::uint32_t zorvik_context_free(void* context, void* record) {
    // Only the record is checked; a null context is passed to delete, which does nothing with it.
    if (!fits(record, 8)) return SUPERR_BAD_ARGUMENT;
    delete ctx(context);
    setU64(record, 0, 8);
    return 0;
}

std::uint32_t zorvik_context_dup(void* context, void* record) {
    if (!fits(record, 16)) return SUPERR_BAD_ARGUMENT;
    if (!context) return SUPERR_BAD_ARGUMENT;
    TZorvikContext* copy = nullptr;
    const std::uint32_t code = ctx(context)->duplicate(copy);
    if (code != 0) return code;
    setU64(record, 0, 16);
    // The copy's handle is returned at offset 8.
    setPtr(record, 8, copy);
    return 0;
}

std::uint32_t zorvik_same_media(void* context, void* record) {
    if (!checked(context, record, 56)) return SUPERR_BAD_ARGUMENT;
    return ctx(context)->is_same_media();
}

std::uint32_t zorvik_connect_carrier(void* context, void* record) {
    if (!checked(context, record, 96)) return SUPERR_BAD_ARGUMENT;
    const std::uint32_t code = ctx(context)->bind_with_zorvik(record);
    if (code != 0) return code;
    // On success five 32-bit words at offsets 64, 68, 72, 76 and 80 are zeroed, then the size word
    // is set to 96.
    for (std::size_t offset = 64; offset <= 80; offset += 4) setU32(record, offset, 0);
    setU64(record, 0, 96);
    return 0;
}

std::uint32_t zorvik_restore_context(void* context, void* record) {
    if (!checked(context, record, 8)) return SUPERR_BAD_ARGUMENT;
    return withSize(record, 8, [&] { return ctx(context)->restore(); });
}

std::uint32_t zorvik_unique_get(void* context, void* record) {
    if (!checked(context, record, 24)) return SUPERR_BAD_ARGUMENT;
    // The size word is written before the operation runs, so it is set even when the operation
    // fails.
    setU64(record, 0, 24);
    char* buffer = static_cast<char*>(ptr(record, 16));
    const std::uint64_t length = u64(record, 8);
    // A null buffer or zero length asks only for the identifier's length, which is returned at
    // offset 8.
    if (!buffer || length == 0) {
        unsigned long idLength = 0;
        const std::uint32_t code = ctx(context)->get_zorvikid_len(idLength);
        if (code == 0) setU64(record, 8, idLength);
        return code;
    }
    std::string id;
    const std::uint32_t code = ctx(context)->form_zorvik_id(id);
    if (code != 0) return code;
    // Characters past the identifier's end are filled with zeros up to length.
    for (std::uint64_t i = 0; i < length; ++i) buffer[i] = i < id.size() ? id[i] : '\0';
    buffer[length] = '\0';
    return 0;
}

std::uint32_t zorvik_fldropen(void* context, void* record) {
    if (!checked(context, record, 40) || !modeBlockOk(record, 24, 32)) return SUPERR_BAD_ARGUMENT;
    return withSize(record, 40, [&] { return ctx(context)->open_folder(record); });
}

std::uint32_t zorvik_fldrclose(void* context, void* record) {
    if (!checked(context, record, 8)) return SUPERR_BAD_ARGUMENT;
    return withSize(record, 8, [&] { return ctx(context)->close_folder(); });
}

// Checks its arguments and does nothing more.
std::uint32_t zorvik_fldrclear(void* context, void* record) {
    if (!checked(context, record, 8)) return SUPERR_BAD_ARGUMENT;
    return 0;
}

std::uint32_t zorvik_fopen(void* context, void* record) {
    if (!checked(context, record, 48) || !modeBlockOk(record, 8, 16)) return SUPERR_BAD_ARGUMENT;
    return withSize(record, 48, [&] { return ctx(context)->open_file(record); });
}

std::uint32_t zorvik_fclose(void* context, void* record) {
    if (!checked(context, record, 8)) return SUPERR_BAD_ARGUMENT;
    return withSize(record, 8, [&] { return ctx(context)->close_file(); });
}

std::uint32_t zorvik_funlink(void* context, void* record) {
    if (!checked(context, record, 32)) return SUPERR_BAD_ARGUMENT;
    return withSize(record, 32, [&] { return ctx(context)->delete_file(record); });
}

std::uint32_t zorvik_fread(void* context, void* record) {
    return transfer(context, record, &TZorvikContext::read_file);
}

std::uint32_t zorvik_fwrite(void* context, void* record) {
    return transfer(context, record, &TZorvikContext::write_file);
}

std::uint32_t zorvik_fchsize(void* context, void* record) {
    if (!checked(context, record, 16)) return SUPERR_BAD_ARGUMENT;
    return withSize(record, 16, [&] { return ctx(context)->chng_fsize(record); });
}

std::uint32_t zorvik_fsize(void* context, void* record) {
    if (!checked(context, record, 16)) return SUPERR_BAD_ARGUMENT;
    return withSize(record, 16, [&] { return ctx(context)->get_fsize(record); });
}

std::uint32_t zorvik_login(void* context, void* record) {
    if (!checked(context, record, 32)) return SUPERR_BAD_ARGUMENT;
    // A zero length or null PIN pointer answers SUPERR_NO_PIN before the context is touched.
    if (u64(record, 8) == 0 || ptr(record, 16) == nullptr) return SUPERR_NO_PIN;
    return withSize(record, 32, [&] { return ctx(context)->login(record); });
}

// Behaves exactly like zorvik_login.
std::uint32_t zorvik_prime(void* context, void* record) { return zorvik_login(context, record); }

std::uint32_t zorvik_logout(void* context, void* record) {
    if (!checked(context, record, 8)) return SUPERR_BAD_ARGUMENT;
    return withSize(record, 8, [&] { return ctx(context)->logout(); });
}

// Ignores its arguments and always answers 0.
std::uint32_t zorvik_prime_login(void*, void*) { return 0; }

std::uint32_t zorvik_passwd_change(void* context, void* record) {
    if (!checked(context, record, 24)) return SUPERR_BAD_ARGUMENT;
    const char* pin = static_cast<const char*>(ptr(record, 16));
    const std::uint64_t length = u64(record, 8);
    if (length == 0 || pin == nullptr) return SUPERR_NO_PIN;
    // Up to the terminating zero or the stated length, whichever comes first: never read past the host's string.
    vuvozez::SecretString newPin;
    newPin.assign(pin, strnlen(pin, length));
    return withSize(record, 24, [&] { return ctx(context)->chng_pin(newPin); });
}

std::uint32_t zorvik_passwd_length(void*, void* record) {
    if (!fits(record, 32)) return SUPERR_BAD_ARGUMENT;
    const std::uint32_t kind = u32(record, 8);
    // Only kinds 1 and 3 are accepted; both get the same fixed values, 64 at offset 16 and 4 at
    // offset 24.
    if (kind != 1 && kind != 3) return SUPERR_BAD_ARGUMENT;
    return withSize(record, 32, [&] { return TZorvikContext::get_password_info(record); });
}
