// Access conditions of the PRO card: an EF's read and write bytes and a DF's create/delete byte
// name the PIN that must be verified. The PIN commands come later; these tests put the card into
// the state "PIN verified" through the card's own hook.
#include "tests/sim/pro/pro_card_fixture.h"

namespace zvsim::protest {
namespace {

// A container folder 6666/E00E/0B00/00AF (free to create in, as the module makes them) holding a
// key file F001 (read and write need the user PIN 01), a header file F003 (write needs it) and
// a directory 0D00 in which creating and deleting need the user PIN.
class ProAccess : public ::testing::Test {
protected:
    void SetUp() override {
        runScript(card, {
                            {"00 A4 08 0C 02 66 66", "90 00"},
                            {createDf(kModel, 0xE00E, 0x00), "90 00"},
                            {createDf(kModel, 0x0B00, 0x00), "90 00"},
                            {createDf(kModel, 0x00AF, 0x00), "90 00"},
                            {createEf(kModel, 0xF001, 64, 0x01, 0x01), "90 00"},
                            {"00 A4 08 0C 08 66 66 E0 0E 0B 00 00 AF", "90 00"},
                            {createEf(kModel, 0xF003, 64, 0x00, 0x01), "90 00"},
                            {"00 A4 08 0C 08 66 66 E0 0E 0B 00 00 AF", "90 00"},
                            {createDf(kModel, 0x0D00, 0x01), "90 00"},
                        });
    }
    static constexpr ProModel kModel = ProModel::Pro42;
    ProCard card{kModel};
};

TEST_F(ProAccess, FilesNeedTheirPinUntilItIsVerified) {
    const std::vector<Step> locked = {
        {"00 A4 08 0C 0A 66 66 E0 0E 0B 00 00 AF F0 01", "90 00"},
        {"00 B0 00 00 08", "69 82"},
        {"00 D6 00 00 02 11 22", "69 82"},
        {"00 A4 08 0C 0A 66 66 E0 0E 0B 00 00 AF F0 03", "90 00"},
        {"00 B0 00 00 02", "00 00 90 00"},  // a header is readable without the PIN
        {"00 D6 00 00 02 11 22", "69 82"},
        {"00 A4 08 0C 0A 66 66 E0 0E 0B 00 00 AF 0D 00", "90 00"},
        {createEf(kModel, 0x0001, 8, 0x00, 0x00), "69 82"},
        {"00 A4 08 0C 08 66 66 E0 0E 0B 00 00 AF", "90 00"},
        {"00 E4 00 00 02 F0 01", "90 00"},  // the folder itself is free: deleting in it needs nothing
    };
    runScript(card, locked);
    EXPECT_NE(card.file({0x3F00, 0x6666, 0xE00E, 0x0B00, 0x00AF, 0xF003}), nullptr);
    EXPECT_EQ(card.file({0x3F00, 0x6666, 0xE00E, 0x0B00, 0x00AF, 0xF001}), nullptr);

    card.setVerified(0x01, true);
    runScript(card, {
                        {createEf(kModel, 0xF001, 64, 0x01, 0x01), "90 00"},
                        {"00 D6 00 3E 02 11 22", "90 00"},
                        {"00 B0 00 3E 02", "11 22 90 00"},
                        {"00 A4 08 0C 0A 66 66 E0 0E 0B 00 00 AF 0D 00", "90 00"},
                        {createEf(kModel, 0x0001, 8, 0x00, 0x00), "90 00"},
                        {"00 A4 08 0C 0A 66 66 E0 0E 0B 00 00 AF 0D 00", "90 00"},
                        {"00 E4 00 00 02 00 01", "90 00"},
                    });

    // Another PIN does not open the user PIN's files; taking the state back closes them again.
    card.setVerified(0x01, false);
    card.setVerified(0x05, true);
    runScript(card, {
                        {"00 A4 08 0C 0A 66 66 E0 0E 0B 00 00 AF F0 01", "90 00"},
                        {"00 B0 00 00 08", "69 82"},
                    });
    card.setVerified(0x01, true);
    card.reset();  // a power cycle forgets every verified PIN
    EXPECT_FALSE(card.verified(0x01));
    runScript(card, {
                        {"00 A4 08 0C 0A 66 66 E0 0E 0B 00 00 AF F0 01", "90 00"},
                        {"00 B0 00 00 08", "69 82"},
                    });
}

// The system directories: 3F00 and 6666/1000 are the administrator's (05); 6666 is free, so the
// module can create the container root on a blank token without any PIN.
TEST_F(ProAccess, SystemDirectoriesBelongToTheAdministrator) {
    card.setVerified(0x01, true);
    runScript(card, {
                        {"00 A4 00 0C", "90 00"},
                        {createDf(kModel, 0x1234, 0x00), "69 82"},
                        {"00 A4 08 0C 04 66 66 10 00", "90 00"},
                        {createEf(kModel, 0x0009, 8, 0x00, 0x00), "69 82"},
                        {"00 E4 00 00 02 00 04", "69 82"},
                    });
    card.setVerified(0x05, true);
    runScript(card, {
                        {"00 A4 08 0C 04 66 66 10 00", "90 00"},
                        {createEf(kModel, 0x0009, 8, 0x00, 0x00), "90 00"},
                        {"00 A4 08 0C 04 66 66 10 00", "90 00"},
                        {"00 E4 00 00 02 00 09", "90 00"},
                    });
}

TEST_F(ProAccess, GetDataListsTheVerifiedReferences) {
    EXPECT_EQ(ask(card, "00 CA 01 84 00"), "90 00");
    card.setVerified(0x05, true);
    card.setVerified(0x01, true);
    EXPECT_EQ(ask(card, "00 CA 01 84 00"), "01 05 90 00");
    card.setVerified(0x05, false);
    EXPECT_EQ(ask(card, "00 CA 01 84 00"), "01 90 00");
}

}  // namespace
}  // namespace zvsim::protest
