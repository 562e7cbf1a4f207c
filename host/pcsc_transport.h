#pragma once
// PC/SC readers through pcsc-lite: the reader list with card presence and ATR, and a transport
// that hands each command APDU to the card in one reader. Answers come back exactly as the card
// gave them (61xx and 6Cxx included): the module's own commands decide what follows.
#include <string>
#include <vector>

#include "host/transport.h"

namespace zvhost {

// A failed PC/SC call. The message names the call and pcsc-lite's text for the code; code() is
// the SCARD_* value, which the transmit callback hands to the module as its failure code.
class PcscError : public TransportError {
public:
    PcscError(const std::string& call, long code);
    long scardCode() const { return scardCode_; }

private:
    long scardCode_;
};

struct ReaderState {
    std::string name;
    bool cardPresent = false;
    bool exclusive = false;  // another application holds the card exclusively
    bool mute = false;       // a card is there but gave no ATR
    bytes atr;
};

class PcscContext {
public:
    // SCardEstablishContext for the system scope; throws PcscError (SCARD_E_NO_SERVICE when no
    // pcscd answers).
    PcscContext();
    ~PcscContext();
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;

    long handle() const { return context_; }
    // Reader names in pcsc-lite's order; empty when no reader is attached.
    std::vector<std::string> readers() const;
    // Every reader with what is in it now.
    std::vector<ReaderState> states() const;
    // A reader picked by its index in readers() (decimal), by its exact name, or by a part of the
    // name that only one reader has (case ignored). Throws std::runtime_error otherwise.
    std::string resolve(const std::string& nameOrIndex) const;

private:
    long context_ = 0;
};

class PcscTransport : public ITransport {
public:
    // Connects shared to the card in the reader with T=0 or T=1, whichever the card offers, or with
    // the raw protocol when the reader refuses both (a card whose ATR offers only another
    // protocol, such as the R2 token's T=15), and holds a transaction so that no other
    // application interleaves commands until destruction.
    PcscTransport(const PcscContext& context, const std::string& reader);
    // Ends the transaction and disconnects, leaving the card powered as it is.
    ~PcscTransport() override;
    PcscTransport(const PcscTransport&) = delete;
    PcscTransport& operator=(const PcscTransport&) = delete;

    bytes transmit(const bytes& command) override;
    bytes atr() const override { return atr_; }
    // A card in a reader takes strict ISO/IEC 7816-4 commands.
    CommandForm commandForm() const override { return CommandForm::Iso; }
    const std::string& reader() const { return reader_; }
    // "T=0", "T=1" or "RAW".
    const char* protocolName() const;

private:
    const PcscContext& context_;
    std::string reader_;
    long card_ = 0;
    unsigned long activeProtocol_ = 0;
    bool inTransaction_ = false;
    bytes atr_;
};

}  // namespace zvhost
