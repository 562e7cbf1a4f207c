// Container files created by the module carry the user PIN in their access bytes: key files can
// be read, and every file written, only after a real login.
#include <gtest/gtest.h>

#include "pin_fixture.h"

namespace e2e::pin {
namespace {

using namespace zvhost;

bytes pattern(std::size_t size, std::uint8_t seed) {
  bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
  return data;
}

class FilesOnEveryModel : public ::testing::TestWithParam<ProModelCase> {};

TEST_P(FilesOnEveryModel, UserPinFilesOpenOnlyAfterLogin) {
  // File 1 holds key material (read and write need the PIN); file 3 is a header (write only).
  const struct {
    std::uint32_t number;
    std::uint32_t readLoggedOut;
  } files[] = {{1, SUPERR_FAILURE}, {3, SUPERR_SUCCESS}};

  PinRig rig(GetParam().card);
  ASSERT_EQ(rig.connect(), SUPERR_SUCCESS);
  ASSERT_EQ(describeCode(rig.session.login(kDefaultPin)), describeCode(SUPERR_SUCCESS));
  ASSERT_EQ(describeCode(rig.session.openFolder("A1B2", true)), describeCode(SUPERR_SUCCESS));
  for (const auto& file : files) {
    ASSERT_EQ(describeCode(rig.session.openFile(file.number, true)), describeCode(SUPERR_SUCCESS));
    ASSERT_EQ(describeCode(rig.session.write(0, pattern(32, 1))), describeCode(SUPERR_SUCCESS));
    ASSERT_EQ(rig.session.closeFile(), SUPERR_SUCCESS);
  }
  ASSERT_EQ(describeCode(rig.session.logout()), describeCode(SUPERR_SUCCESS));

  for (const auto& file : files) {
    SCOPED_TRACE(file.number);
    ASSERT_EQ(describeCode(rig.session.openFile(file.number)), describeCode(SUPERR_SUCCESS));
    bytes data;
    EXPECT_EQ(describeCode(rig.session.read(0, 32, data)), describeCode(file.readLoggedOut));
    if (file.readLoggedOut == SUPERR_SUCCESS) {
      EXPECT_EQ(data, pattern(32, 1));
    }
    EXPECT_EQ(describeCode(rig.session.write(0, pattern(32, 2))), describeCode(SUPERR_FAILURE));
    EXPECT_EQ(rig.session.closeFile(), SUPERR_SUCCESS);
  }

  ASSERT_EQ(describeCode(rig.session.login(kDefaultPin)), describeCode(SUPERR_SUCCESS));
  for (const auto& file : files) {
    SCOPED_TRACE(file.number);
    ASSERT_EQ(describeCode(rig.session.openFile(file.number)), describeCode(SUPERR_SUCCESS));
    bytes data;
    EXPECT_EQ(describeCode(rig.session.read(0, 32, data)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(data, pattern(32, 1));  // the refused writes changed nothing
    EXPECT_EQ(describeCode(rig.session.write(0, pattern(32, 3))), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(describeCode(rig.session.read(0, 32, data)), describeCode(SUPERR_SUCCESS));
    EXPECT_EQ(data, pattern(32, 3));
    EXPECT_EQ(rig.session.closeFile(), SUPERR_SUCCESS);
  }
}

INSTANTIATE_TEST_SUITE_P(Pro, FilesOnEveryModel, ::testing::ValuesIn(proModels()), modelName);

}  // namespace
}  // namespace e2e::pin
