/*
 * Loads a media module with dlopen and reads the handle records that its exported handle functions
 * return. Handle::read copies the record's size, count and table pointer, then copies each 16-byte
 * table entry into entries_, so lookups never read the table again. call finds an entry by id and
 * invokes it. Module resolves a handle function by name, calls it and passes the returned address
 * to Handle::read, and looks up ZV_RESOURCE once, at construction.
 */
#include "host/module.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "host/codes.h"
#include "host/record.h"

namespace zvhost {

namespace {
constexpr std::uint64_t kMostEntries = 4096;  // a sanity bound before walking a table
constexpr std::size_t kEntrySize = 16;
}  // namespace

Handle Handle::read(const void* address) {
    if (!address) throw std::runtime_error("handle function returned a null record");
    Handle handle;
    handle.address_ = address;
    handle.size_ = peekU64(address, 0);
    handle.count_ = peekU64(address, 8);
    handle.table_ = peekPtr(address, 16);
    // The count is checked before the loop, so a bad record cannot send the walk thousands of
    // entries past its table.
    if (handle.count_ > kMostEntries)
        throw std::runtime_error("handle record claims " + std::to_string(handle.count_) + " entries");
    if (handle.count_ && !handle.table_) throw std::runtime_error("handle record has entries but no table");
    for (std::uint64_t i = 0; i < handle.count_; ++i) {
        // Entry i starts at i*16: the id at +0, the four bytes after it at +4, the function
        // pointer at +8.
        const std::size_t base = static_cast<std::size_t>(i) * kEntrySize;
        HandleEntry entry;
        entry.id = peekU32(handle.table_, base);
        entry.padding = peekU32(handle.table_, base + 4);
        const void* function = peekPtr(handle.table_, base + 8);
        // memcpy moves the object pointer into a function pointer, a conversion that a plain cast
        // does not allow in standard C++.
        std::memcpy(&entry.function, &function, sizeof function);
        handle.entries_.push_back(entry);
    }
    return handle;
}

// Linear search; when an id appears twice, the first entry in table order wins.
EntryFunction Handle::entry(std::uint32_t id) const {
    for (const HandleEntry& e : entries_)
        if (e.id == id) return e.function;
    return nullptr;
}

std::uint32_t Handle::call(std::uint32_t id, void* context, void* record) const {
    EntryFunction function = entry(id);
    if (!function)
        throw std::logic_error(std::string("handle table does not offer ") + functionName(id) + " (" +
                               std::to_string(id) + ")");
    return function(context, record);
}

Module::Module(const std::string& path) : path_(path) {
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        const char* error = dlerror();
        throw std::runtime_error("cannot load " + path + ": " + (error ? error : "unknown error"));
    }
    // A missing ZV_RESOURCE leaves resource_ null instead of throwing.
    resource_ = symbol("ZV_RESOURCE");
}

const void* Module::resourcePair() const { return resource_ ? peekPtr(resource_, 0) : nullptr; }

Module::~Module() {
    if (library_) dlclose(library_);
}

void* Module::symbol(const std::string& name) const {
    // Clears any earlier loader error, so a dlerror call after this lookup reports only this
    // lookup.
    dlerror();
    return dlsym(library_, name.c_str());
}

const void* Module::handleAddress(const std::string& handleFunctionName) const {
    void* symbolAddress = symbol(handleFunctionName);
    if (!symbolAddress) throw std::runtime_error(path_ + " does not export " + handleFunctionName);
    const void* (*getHandle)();
    std::memcpy(&getHandle, &symbolAddress, sizeof getHandle);
    return getHandle();
}

Handle Module::handle(const std::string& handleFunctionName) const {
    return Handle::read(handleAddress(handleFunctionName));
}

}  // namespace zvhost
