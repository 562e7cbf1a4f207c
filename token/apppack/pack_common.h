/*
 * CPackCommon implements the IAppPack key-slot methods over keys_, the working slots, and saved_,
 * which keySave and keyRestore swap through. sm and chain are left to each family's subclass,
 * which sends through applet_.
 */
#pragma once
// Session-key slots shared by every family's secure-messaging component.

#include "token/secret.h"
#include "token/vuvozez.h"

namespace vuvozez {

class CPackCommon : public IAppPack {
public:
    explicit CPackCommon(IApplet* applet) : applet_(applet) {}
    ~CPackCommon() override;

    bytes keyGet(unsigned long index) override;
    void keyClear() override;
    void keySet(unsigned long index, bytes key) override;
    void keySave() override;
    void keyRestore() override;

protected:
    IApplet* applet_;

private:
    static void wipeAll(std::vector<bytes>& slots);
    std::vector<bytes> keys_;
    std::vector<bytes> saved_;
};

}  // namespace vuvozez
