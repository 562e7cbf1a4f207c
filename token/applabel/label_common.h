#pragma once
// The common base of the label components, and the label commands the GOST and DataStore families share.

#include <cstddef>

#include "token/vuvozez.h"

namespace vuvozez {

// The most bytes a token label holds, in any family.
const std::size_t kLabelMaxLength = 32;

class CLabelCommon : public IAppLabel, public IAPDUDefinitions {
public:
    explicit CLabelCommon(IApplet* applet) : applet_(applet) {}

    IApplet* applet() const { return applet_; }

protected:
    // The owning applet; 0xFACE when there is none.
    IApplet* owner() const;
    // A label longer than kLabelMaxLength raises 0x6B00 before anything is sent.
    static void checkLength(const bytes& label);
    // The adapter of the owning applet's components, for the file helpers.
    CAdapter adapter() const;

    IApplet* applet_;
};

// Families whose card keeps the label behind a pair of label commands: CLA ins 10 00 00 reads it,
// CLA ins 20 00 Lc label 02 writes it.
class CLabelByCommand : public CLabelCommon {
public:
    // The label without trailing spaces (20); dropFirstByte skips the first data byte of the answer.
    bytes read() override;
    // Labels longer than 32 bytes are refused with 0x6B00 before anything is sent.
    void write(const bytes& label) override;

protected:
    CLabelByCommand(IApplet* applet, unsigned char ins, bool dropFirstByte)
        : CLabelCommon(applet), ins_(ins), dropFirstByte_(dropFirstByte) {}

private:
    unsigned char ins_;
    bool dropFirstByte_;
};

// Families that keep the label in a file of fixed size that the first write creates: the label is
// written zero-padded to the file's size; reading gives the content without trailing zero bytes,
// and an empty label while the file does not exist.
class CLabelInFile : public CLabelCommon {
public:
    bytes read() override;
    void write(const bytes& label) override;
    int encoding() override { return ENCODING_MULTIBYTE; }

protected:
    CLabelInFile(IApplet* applet, path_t file) : CLabelCommon(applet), file_(std::move(file)) {}

private:
    path_t file_;
};

}  // namespace vuvozez
