#pragma once
// Status-word dialects of the applet families, translated to the canonical ISO codes.

#include "token/vuvozez.h"

namespace vuvozez {

// The canonical code for a status word (0 when it is a success: 90xx, 61xx).
unsigned short CanonicalSW(unsigned short sw);

class CErrorPro : public IAppError {
public:
    void raiseSW(unsigned short sw) override;
};

// R2 cards send the status word low byte first.
class CErrorR2 : public IAppError {
public:
    unsigned short extractSW(const bytes& response) override;
    void raiseSW(unsigned short sw) override;
};

class CErrorJava : public IAppError {
public:
    void raiseSW(unsigned short sw) override;
};

class CErrorZovev : public IAppError {
public:
    void raiseSW(unsigned short sw) override;
};

class CErrorGost : public IAppError {
public:
    void raiseSW(unsigned short sw) override;
};

class CErrorWardshell : public IAppError {
public:
    void raiseSW(unsigned short sw) override;
};

class CErrorDataStore : public IAppError {
public:
    void raiseSW(unsigned short sw) override;
};

}  // namespace vuvozez
