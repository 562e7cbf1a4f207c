#pragma once
// The applet families. Each has a static checkIfExist(sender) (detection, no state
// changed) and a constructor that wires the family's components on the sender (not owned), with
// its CAppletWiring function (token/applet_wiring.h), and runs its initialisation dialogue; a
// constructor that raises leaves nothing behind.
// Components a family does not have stay the IApplet defaults (0xFACE).

#include "token/vuvozez.h"

namespace vuvozez {

// 00 A4 04 00 Lc AID 00.
bytes AppletSelectCommand(const bytes& aid);
// Sends the SELECT of aid with a 258-byte response buffer; true when the answer ends in exactly 90 00.
// Sender exceptions pass through.
bool AppletSelectAnswers9000(ISender* sender, const bytes& aid);

// Application identifiers of the families selected by name.
extern const bytes kAidJava;
extern const bytes kAidJavaManager;
extern const bytes kAidWardshell;
extern const bytes kAidGost;
extern const bytes kAidHelvagard;
extern const bytes kAidZovev;
extern const bytes kAidDataStore;

// PRO16, PRO32 (CFSPro, CPinPro) and PRO 4.2 (CFSPro4, CPinPro4), recognised by the ATR.
class CAppletPro : public IApplet, public IAPDUDefinitions {
public:
    explicit CAppletPro(ISender* sender);
    static bool checkIfExist(ISender* sender);

private:
    void init();
};

// R2, recognised by the ATR; no dialogue.
class CAppletR2 : public IApplet {
public:
    explicit CAppletR2(ISender* sender);
    static bool checkIfExist(ISender* sender);
};

class CAppletJava : public IApplet, public IAPDUDefinitions {
public:
    explicit CAppletJava(ISender* sender);
    static bool checkIfExist(ISender* sender);

private:
    void init();
};

class CAppletJavaManager : public IApplet, public IAPDUDefinitions {
public:
    explicit CAppletJavaManager(ISender* sender);
    static bool checkIfExist(ISender* sender);

private:
    void init();
};

class CAppletWardshell : public IApplet, public IAPDUDefinitions {
public:
    explicit CAppletWardshell(ISender* sender);
    static bool checkIfExist(ISender* sender);

private:
    void init();
};

class CAppletGost : public IApplet, public IAPDUDefinitions {
public:
    explicit CAppletGost(ISender* sender);
    static bool checkIfExist(ISender* sender);

private:
    void init();
};

class CAppletHelvagard : public IApplet, public IAPDUDefinitions {
public:
    explicit CAppletHelvagard(ISender* sender);
    static bool checkIfExist(ISender* sender);

private:
    void init();
};

class CAppletZovev : public IApplet, public IAPDUDefinitions {
public:
    explicit CAppletZovev(ISender* sender);
    static bool checkIfExist(ISender* sender);

private:
    void init();
};

class CAppletDataStore : public IApplet, public IAPDUDefinitions {
public:
    explicit CAppletDataStore(ISender* sender);
    static bool checkIfExist(ISender* sender);

private:
    void init();
};

}  // namespace vuvozez
