#pragma once
// Drives one model of a loaded module the way a host does: one context, one exchange context.
// Each operation builds the full-size record, calls the entry and returns the host code.
#include <cstdint>
#include <memory>
#include <string>

#include "host/codes.h"
#include "host/module.h"
#include "host/record.h"
#include "host/transmit_callback.h"

namespace zvhost {

class Session {
public:
    // The handle's module must outlive the session.
    explicit Session(const Handle& handle);
    // Frees a context the session still holds.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Handle& handle() const { return handle_; }
    void* context() const { return context_; }
    // Forgets the context without freeing it (after a call that destroyed it).
    void* release() {
        void* context = context_;
        context_ = nullptr;
        return context;
    }
    ExchangeContext& exchange() { return *exchange_; }

    // Calls an entry with this session's context.
    std::uint32_t call(std::uint32_t id, Record& record) const { return handle_.call(id, context_, record.data()); }

    std::uint32_t registerContext();
    // Connects through transport. With passExchangeContext false the record carries a null
    // exchange context (the callback then reaches the transport through nullExchangeFallback).
    std::uint32_t connect(ITransport& transport, bool passExchangeContext = true);
    std::uint32_t sameMedia();
    std::uint32_t restore();
    std::uint32_t uniqueIdLength(std::uint64_t& length);
    // Asks for the length, then for the identifier itself.
    std::uint32_t uniqueId(std::string& id);
    // A session for the duplicate, sharing this session's exchange context as the module does.
    std::uint32_t dup(std::unique_ptr<Session>& copy);

    std::uint32_t openFolder(const std::string& name, bool create = false);
    std::uint32_t closeFolder();
    std::uint32_t clearFolder();
    std::uint32_t openFile(std::uint32_t fileNumber, bool create = false);
    std::uint32_t closeFile();
    std::uint32_t unlink(std::uint32_t fileNumber);
    // data is cut to the bytes transferred; notTransferred receives the record's length field.
    std::uint32_t read(std::uint64_t offset, std::uint64_t length, bytes& data,
                       std::uint64_t* notTransferred = nullptr);
    std::uint32_t write(std::uint64_t offset, const bytes& data, std::uint64_t* notTransferred = nullptr);
    std::uint32_t chsize(std::uint64_t newSize, std::uint64_t* resultingSize = nullptr);
    std::uint32_t length(std::uint64_t& size);

    std::uint32_t login(const std::string& pin, std::uint32_t* triesLeft = nullptr);
    std::uint32_t prime(const std::string& pin, std::uint32_t* triesLeft = nullptr);
    std::uint32_t logout();
    std::uint32_t passwdChange(const std::string& newPin);
    std::uint32_t passwdLength(std::uint32_t kind, std::uint64_t& longest, std::uint64_t& shortest);

    // Context free and unregister; both drop the session's context when they answer 0.
    std::uint32_t free();
    std::uint32_t unregister();

private:
    Session(const Handle& handle, std::shared_ptr<ExchangeContext> exchange, void* context);
    std::uint32_t loginAs(std::uint32_t id, const std::string& pin, std::uint32_t* triesLeft);

    Handle handle_;
    std::shared_ptr<ExchangeContext> exchange_;
    void* context_ = nullptr;
};

}  // namespace zvhost
