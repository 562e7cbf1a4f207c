/*
 * Declares the entry functions that the handle tables call with a host context and an argument
 * record, and a template that gives each token model its own register entry. Each entry answers
 * with a host code. The template creates the model's descriptor, lends it to the shared
 * registration function, and destroys it once that call ends.
 */
#pragma once
// Entry points of the handle tables: record checks, then the context's operation.

#include <cstdint>
#include <memory>

#include "reader/model_descriptors.h"

// The descriptor is only lent for this call: zorvik_register_model deletes it as soon as this
// returns, so a pointer kept past the call would point at a destroyed object.
std::uint32_t zorvik_register(void* context, void* record, const ISCardInfo* descriptor);

// A model's register entry: makes its descriptor, registers, and destroys the descriptor again.
template <class Descriptor>
std::uint32_t zorvik_register_model(void* context, void* record) {
    try {
        std::unique_ptr<ISCardInfo> descriptor(new Descriptor);
        return zorvik_register(context, record, descriptor.get());
    } catch (...) {
        return 0x1001;
    }
}

// Each of these takes the host context and that function's argument record, and answers with a
// host code in which 0 means success.
std::uint32_t zorvik_unregister(void* context, void* record);
std::uint32_t zorvik_context_free(void* context, void* record);
std::uint32_t zorvik_context_dup(void* context, void* record);
std::uint32_t zorvik_same_media(void* context, void* record);
std::uint32_t zorvik_connect_carrier(void* context, void* record);
std::uint32_t zorvik_restore_context(void* context, void* record);
std::uint32_t zorvik_unique_get(void* context, void* record);
std::uint32_t zorvik_fldropen(void* context, void* record);
std::uint32_t zorvik_fldrclose(void* context, void* record);
std::uint32_t zorvik_fldrclear(void* context, void* record);
std::uint32_t zorvik_fopen(void* context, void* record);
std::uint32_t zorvik_fclose(void* context, void* record);
std::uint32_t zorvik_funlink(void* context, void* record);
std::uint32_t zorvik_fread(void* context, void* record);
std::uint32_t zorvik_fwrite(void* context, void* record);
std::uint32_t zorvik_fchsize(void* context, void* record);
std::uint32_t zorvik_fsize(void* context, void* record);

std::uint32_t zorvik_prime(void* context, void* record);
std::uint32_t zorvik_login(void* context, void* record);
std::uint32_t zorvik_logout(void* context, void* record);
std::uint32_t zorvik_prime_login(void* context, void* record);
std::uint32_t zorvik_passwd_change(void* context, void* record);
std::uint32_t zorvik_passwd_length(void* context, void* record);
