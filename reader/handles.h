#pragma once
// The module's face towards the host: handle records, function tables and module-level entries.

#include <cstdint>

#include "reader/host_abi.h"

#define ZV_EXPORT __attribute__((visibility("default")))

struct TZorvikCatalogue {
    std::uint64_t zero;
    void (*open)();
    void* descriptor;  // the C library's catalogue descriptor; all ones until opened
};

struct TZorvikResourceRow {
    std::uint64_t code;
    std::uint64_t initialSize;
    const char* name;
};

struct TZorvikResourceTable {
    const wchar_t* producer;
    const wchar_t* copyright;
    std::uint64_t one;
    std::uint64_t versionWords;  // 32-bit words 100 and 1, low word first
    TZorvikResourceRow rows[7];
    std::uint64_t end;
};

// The pair that ZV_RESOURCE points to.
struct TZorvikResource {
    TZorvikCatalogue* catalogue;
    const TZorvikResourceTable* table;
};

extern "C" {
// The resource record: a pointer to the pair {catalogue record, resource table}.
ZV_EXPORT extern const TZorvikResource* const ZV_RESOURCE;
ZV_EXPORT const TSupSysHandle_* tarvisk_lt_media_get_handle();
ZV_EXPORT const TSupSysHandle_* tarvisk_media_get_handle();
ZV_EXPORT const TSupSysHandle_* olvani_wardshell_media_get_handle();
ZV_EXPORT const TSupSysHandle_* zorvik_java_10_media_get_handle();
ZV_EXPORT const TSupSysHandle_* zorvik_java_10b_media_get_handle();
ZV_EXPORT const TSupSysHandle_* zorvik_pro_m420b_media_get_handle();
ZV_EXPORT const TSupSysHandle_* zorvik_pro_m420_media_get_handle();
ZV_EXPORT const TSupSysHandle_* zorvik_pro32_media_get_handle();
ZV_EXPORT const TSupSysHandle_* zorvik_pro16_media_get_handle();
ZV_EXPORT const TSupSysHandle_* zorvik_r2_media_get_handle();
}

// The host's name of a function identifier, or "Unknown function".
const char* GetFunName(std::uint32_t id);
void InitTrace();
void DoneTrace();
bool TraceInitialised();

// The container-file table of the resource record (file number 1 to 7 at index 0 to 6).
const TZorvikResourceRow& ContainerFileRow(unsigned number);

// Module-level entries.
std::uint32_t zorvik_versupp(void* context, void* record);
std::uint32_t zorvik_info_instance(void* context, void* record);
std::uint32_t zorvik_fun_call(void* context, void* record);
