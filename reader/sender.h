#pragma once
// The module's APDU transport: hands each command to the host's transmit callback.

#include "reader/host_abi.h"
#include "token/vuvozez.h"

class CHelvagardAPDUSender : public vuvozez::ISender {
public:
    CHelvagardAPDUSender(TSCardTransmit transmit, TSupSysEContext_* exchange, const vuvozez::bytes& atr)
        : transmit_(transmit), exchange_(exchange), atr_(atr) {}
    void send(const vuvozez::bytes& command, vuvozez::bytes& response) override;
    vuvozez::bytes atr() override { return atr_; }

private:
    TSCardTransmit transmit_;
    TSupSysEContext_* exchange_;
    vuvozez::bytes atr_;
};
