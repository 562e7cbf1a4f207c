#pragma once
// Loading a media module and reading its handle records, as a host does.
#include <cstdint>
#include <string>
#include <vector>

namespace zvhost {

// Every entry of a handle table: (context, argument record) -> host code.
using EntryFunction = std::uint32_t (*)(void* context, void* record);

struct HandleEntry {
    std::uint32_t id;
    std::uint32_t padding;  // the four bytes after the identifier, zero in a well-formed table
    EntryFunction function;
};

// A model's handle record {u64 size, u64 count, pointer to 16-byte entries} and its table.
class Handle {
public:
    // Reads the record at address. Throws std::runtime_error when it is null or claims an
    // unreasonable number of entries.
    static Handle read(const void* address);

    const void* address() const { return address_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t count() const { return count_; }
    const void* table() const { return table_; }
    const std::vector<HandleEntry>& entries() const { return entries_; }

    // The entry for an identifier, or nullptr when the table does not offer it.
    EntryFunction entry(std::uint32_t id) const;
    // Calls an offered entry; throws std::logic_error for an identifier the table lacks.
    std::uint32_t call(std::uint32_t id, void* context, void* record) const;

private:
    const void* address_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t count_ = 0;
    const void* table_ = nullptr;
    std::vector<HandleEntry> entries_;
};

// A module loaded with dlopen(RTLD_NOW | RTLD_LOCAL); unloaded when destroyed. Handles and
// sessions read from it must not outlive it.
class Module {
public:
    // Throws std::runtime_error with the loader's message when the module cannot be loaded.
    explicit Module(const std::string& path);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Resolves and calls <model>_media_get_handle, then reads the record it returns.
    // Throws std::runtime_error when the symbol is missing.
    Handle handle(const std::string& handleFunctionName) const;
    // The address the handle function returns, without reading the record.
    const void* handleAddress(const std::string& handleFunctionName) const;

    void* symbol(const std::string& name) const;  // nullptr when absent
    // Address of the exported data symbol ZV_RESOURCE, or nullptr.
    const void* resource() const { return resource_; }
    // The pair {catalogue record, resource table} that ZV_RESOURCE points to, or nullptr.
    const void* resourcePair() const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    void* library_ = nullptr;
    const void* resource_ = nullptr;
};

}  // namespace zvhost
