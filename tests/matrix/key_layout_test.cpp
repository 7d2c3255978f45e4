/*
 * Checks the numbering the clip matrix stands on and the state it starts from. Four rows of ten
 * keys are numbered 0 to 39, and the first tests hold the conversions between that index, the scan
 * code and the tag that joins bank and scan. The rest look at a bare ClipMatrix, at one with the
 * fixed keys in place, and at a lone ClipSlot.
 */
#include <gtest/gtest.h>

#include "matrix_fixture.h"

TEST(KeyLayout, ScanCodesAndKeyIndexesMapBothWaysAtEveryRowBoundary) {
  struct Case { int scan; int index; int row; };
  const Case cases[] = {
      {2, 0, 0},   {11, 9, 0},  {16, 10, 1}, {25, 19, 1},
      {30, 20, 2}, {39, 29, 2}, {44, 30, 3}, {53, 39, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyIndexOfScan(c.scan), c.index) << c.scan;
    EXPECT_EQ(scanOfKeyIndex(static_cast<unsigned>(c.index)), c.scan) << c.index;
    EXPECT_EQ(rowOfScan(c.scan), c.row) << c.scan;
  }
  // These codes lie just outside the rows: 1 and 12 enclose row 0's 2 to 11, and 15 and 26 enclose
  // row 1's 16 to 25. An unknown scan gives -1, since 0 is a valid index; an unknown index gives
  // scan 0.
  for (int scan : {0, 1, 12, 15, 26, 29, 40, 43, 54, 57, 200, 255}) EXPECT_EQ(keyIndexOfScan(scan), -1) << scan;
  for (unsigned index : {40u, 41u, 255u, 4000000000u}) EXPECT_EQ(scanOfKeyIndex(index), 0) << index;
  // Every index of the four rows comes back to itself.
  for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(keyIndexOfScan(scanOfKeyIndex(i)), static_cast<int>(i));
}

TEST(KeyLayout, KeyTagsCarryBankAndScan) {
  // The bank starts at bit 16 and the scan at bit 8: scan 17 is 0x11, giving 0x1100, and bank 11
  // with scan 53 (0x35) gives 0xB3500.
  EXPECT_EQ(keyTagOf(0, 17), 0x1100u);
  EXPECT_EQ(keyTagOf(11, 53), 0xB3500u);
  EXPECT_EQ(bankOfTag(keyTagOf(7, 30)), 7);
  EXPECT_EQ(scanOfTag(keyTagOf(7, 30)), 30);
}

TEST(ClipMatrixRecord, NewMatrixIsEmptyWithStartValues) {
  ClipMatrix m;
  EXPECT_EQ(m.currentBank, 0);
  EXPECT_EQ(m.blendMode, 768);
  EXPECT_EQ(m.mixLevel, 15);
  EXPECT_EQ(m.effectCount, 0);
  EXPECT_EQ(m.keyboard, nullptr);
  for (int b = 0; b < kBanks; ++b)
    for (int s = 0; s < kScanCodes; ++s) EXPECT_EQ(m.slotAt(b, s), nullptr);
}

TEST(ClipMatrixRecord, FixedKeysExistInEveryBankWithTheirKinds) {
  MatrixFixture f;
  struct Fixed { int scan; bool modifier; int32_t value; bool loops; };
  const Fixed fixed[] = {
      {29, true, 1, false},     {157, true, 1, false},   {57, true, 4, false},
      {15, true, 1280, false},  {42, true, 1536, false}, {54, true, 1536, false},
      {28, true, 256, false},   {14, true, 6, false},    {59, false, 0, false},
      {68, false, 0, false},    {87, false, 0, false},   {88, false, 0, false},
      {203, false, 0, false},   {205, false, 0, false},  {200, false, 0, false},
      {208, false, 0, false},   {58, false, 0, true},
  };
  for (int b = 0; b < kBanks; ++b) {
    int count = 0;
    for (int s = 0; s < kScanCodes; ++s) count += f.matrix.slotAt(b, s) != nullptr;
    // The table names 17 keys, so this total also covers eight fixed keys it leaves out; adding a
    // fixed key means changing the 25.
    EXPECT_EQ(count, 25) << "bank " << b;
    for (const Fixed& k : fixed) {
      const ClipSlot* slot = f.matrix.slotAt(b, k.scan);
      ASSERT_NE(slot, nullptr) << k.scan;
      EXPECT_EQ(slot->isModifier, k.modifier) << k.scan;
      EXPECT_EQ(slot->isControl, !k.modifier) << k.scan;
      EXPECT_EQ(slot->loops, k.loops) << k.scan;
      // No key in the table has the value -7, so it shows whether a control slot left the argument
      // alone.
      int32_t v = -7;
      EXPECT_EQ(slot->getModifier(v), k.modifier);
      EXPECT_EQ(v, k.modifier ? k.value : -7) << k.scan;
    }
    // No performance key holds a slot until clips are loaded.
    for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(f.matrix.slotAt(b, scanOfKeyIndex(i)), nullptr);
  }
}

TEST(ClipSlotRecord, NewSlotIsOfNoKindAndGetModifierLeavesItsOutValue) {
  ClipSlot slot;
  EXPECT_FALSE(slot.loaded || slot.isModifier || slot.isControl);
  EXPECT_EQ(slot.playState, PlayState::Stopped);
  EXPECT_EQ(slot.keyTag, 0u);
  int32_t out = 42;
  EXPECT_FALSE(slot.getModifier(out));
  EXPECT_EQ(out, 42);
  slot.setModifier(1280);
  EXPECT_TRUE(slot.getModifier(out));
  EXPECT_EQ(out, 1280);
  slot.setModifier(6);
  EXPECT_TRUE(slot.getModifier(out));
  EXPECT_EQ(out, 6);
}
