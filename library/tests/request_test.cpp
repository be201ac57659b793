// The request list as the driver sees it, the template rows and the builders.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "builders.h"
#include "test_driver.h"

using namespace kvbus::wire;  // NOLINT(google-build-using-namespace)

namespace {

// The list is checked as raw bytes, since the driver receives memory and not fields. A member that
// moves or changes its width breaks the layout even if all code still compiles.
TEST(RequestList, WireLayoutIsLittleEndianAtFixedOffsets) {
  DriverRequest list;
  std::memset(&list, 0, sizeof list);
  list.entryCount = 2;
  list.entry[1].enable = 1;
  list.entry[1].op = 2;
  list.entry[1].length = 16;
  list.entry[1].address = 0x4C0;
  list.entry[1].aux = 4;
  // A negative value shows the two's complement form: -32770 is 0xFFFF7FFE, stored as FE 7F FF FF.
  list.entry[1].status = -32770;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&list);
  EXPECT_EQ(Bytes(raw, 4), (std::vector<std::uint8_t>{2, 0, 0, 0}));
  // Entry 1 starts after the 4-byte count and one entry of 60 bytes, at offset 64. Three 4-byte
  // fields come first, 36 bytes of data follow, and address, aux and status start at 48.
  const std::uint8_t* e1 = raw + 4 + 60;
  EXPECT_EQ(Bytes(e1, 12), (std::vector<std::uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 16, 0, 0, 0}));
  EXPECT_EQ(Bytes(e1 + 48, 12),
            (std::vector<std::uint8_t>{0xC0, 0x04, 0, 0, 4, 0, 0, 0, 0xFE, 0x7F, 0xFF, 0xFF}));
}

// The index in codes is the row number, so inserting a row shifts the ones after it and the row
// constants with them. Row 0 is the one row that starts with 0x00 instead of 0x03.
TEST(CommandTemplate, RowsCarryTheirCommandCodes) {
  const std::uint8_t codes[kTemplateRows] = {
      0x00, 0x06, 0x0D, 0x30, 0x00, 0x25, 0x35, 0x21, 0x22, 0x36, 0x3A, 0x39, 0x31, 0x32, 0x0E, 0x0F,
      0x04, 0x23, 0x24, 0x34, 0x27, 0x26, 0x20, 0x1B, 0x1C, 0x01, 0x02, 0x3E, 0x3E, 0x3E, 0x03};
  for (int row = 0; row < kTemplateRows; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(kCommandTemplate[row][0], row == 0 ? 0x00 : 0x03);
    EXPECT_EQ(kCommandTemplate[row][1], codes[row]);
    EXPECT_EQ(kCommandTemplate[row][16], 0);
  }
}

// Rows 27 to 29 share code 0x3E and differ in bytes 5 to 9; they are the three steps AbsIni sends.
// Row 12 stands for a row with nothing beyond its code.
TEST(CommandTemplate, RowsWithFixedFields) {
  struct Case {
    int row;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {27, {0x03, 0x3E, 0, 0, 0, 0x01, 0x00, 0x20, 0x08, 0x10, 0, 0, 0, 0, 0, 0}},
      {28, {0x03, 0x3E, 0, 0, 0, 0x01, 0x01, 0x20, 0x02, 0x00, 0, 0, 0, 0, 0, 0}},
      {29, {0x03, 0x3E, 0, 0, 0, 0x01, 0x01, 0x20, 0x01, 0x00, 0, 0, 0, 0, 0, 0}},
      {30, {0x03, 0x03, 0, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}},
      {12, {0x03, 0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    DriverRequest list;
    SetEntry(&list, 0, kOpWrite, 64, c.row, 16);
    EXPECT_EQ(Bytes(list.entry[0].data, 16), c.bytes) << "row " << c.row;
  }
}

// The list is filled with 0xAA first, so a field that a builder forgets to set cannot pass for a
// zero.
TEST(Builders, FillOneEntryAndResetTheCount) {
  DriverRequest list;
  std::memset(&list, 0xAA, sizeof list);
  // The slot filled is 3, yet the count becomes 1: the builder does not derive the count from the
  // index.
  SetEntry(&list, 3, kOpWrite, 192, kRowSvOn, 16);
  EXPECT_EQ(list.entryCount, 1) << "the caller sets the count of a longer list";
  const TransferEntry& e = list.entry[3];
  EXPECT_EQ(e.enable, 1);
  EXPECT_EQ(e.op, kOpWrite);
  EXPECT_EQ(e.length, 16);
  EXPECT_EQ(e.address, 192);
  EXPECT_EQ(e.aux, 0);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.data[16], 0xAA) << "a 16-byte copy leaves byte 16 as it was";

  // Byte 16 still held 0xAA after the 16-byte copy, so the zero must come from this one.
  SetEntry(&list, 3, kOpWrite, 192, kRowNop, 17);
  EXPECT_EQ(e.data[16], 0) << "a 17-byte copy includes the row's zero byte 16";

  SetEntryAux(&list, 0, kOpIpData, 128, kRowInterpolate, 16, 2);
  EXPECT_EQ(list.entry[0].aux, 2);
  EXPECT_EQ(list.entry[0].data[1], 0x34);

  const std::uint8_t table[3] = {0xFF, 0x41, 0x61};
  SetEntryBytes(&list, 1, kOpWrite, 1024, table, 3);
  EXPECT_EQ(Bytes(list.entry[1].data, 3), (std::vector<std::uint8_t>{0xFF, 0x41, 0x61}));
  // aux held the 0xAA fill until now, so this zero was written by the builder.
  EXPECT_EQ(list.entry[1].aux, 0);

  SetEntryByte(&list, 2, kOpWrite, 0xC00, 0x0C);
  EXPECT_EQ(list.entry[2].length, 1);
  EXPECT_EQ(list.entry[2].data[0], 0x0C);
  // Four slots have been filled by now and the count is still 1.
  EXPECT_EQ(list.entryCount, 1);
}

}  // namespace
