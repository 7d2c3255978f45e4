/*
 * Turns OSC addresses with integer arguments into a Result and a list of ControllerActions, and
 * compares both with what is expected. The table test builds a new OscTranslator for each case, so
 * no case depends on another. The blend test keeps one translator through all its calls, because
 * the translator remembers which blend key it holds down and its answers depend on that. The tempo
 * test passes the unrounded numbers as well, which take precedence over the integers.
 */
#include <gtest/gtest.h>

#include "controllers/osc_translator.h"
#include "matrix/key_layout.h"

namespace {

using Result = OscTranslator::Result;
using A = ControllerAction;

}  // namespace

TEST(OscTranslator, AddressesAndTheirArguments) {
  struct Case {
    const char* address;
    std::vector<int> args;
    Result result;
    std::vector<A> actions;
  };
  // The cases sit in pairs around the limits: index 39 and bank 11 pass, index 40 and bank 12 do
  // not. An index counts keys from 0, so index 0 is key 2 and index 39 is key 53. Any non-zero
  // second argument tried is a press, 7 as well as 1. Tempo actions carry thousandths, so 120
  // becomes 120000. A Done with no actions is a valid message that changes nothing, such as clear
  // 0.
  const std::vector<Case> cases = {
      {"/velmora/key", {2, 1}, Result::Done, {A::key(2, true)}},
      {"/velmora/key", {157, 0}, Result::Done, {A::key(157, false)}},
      {"/velmora/key", {2, 7}, Result::Done, {A::key(2, true)}},
      {"/velmora/key", {0, 1}, Result::BadArguments, {}},
      {"/velmora/key", {256, 1}, Result::BadArguments, {}},
      {"/velmora/key", {2}, Result::BadArguments, {}},
      {"/velmora/key", {2, 1, 1}, Result::BadArguments, {}},
      {"/velmora/index", {0, 1}, Result::Done, {A::key(2, true)}},
      {"/velmora/index", {39, 0}, Result::Done, {A::key(53, false)}},
      {"/velmora/index", {40, 1}, Result::BadArguments, {}},
      {"/velmora/index", {-1, 1}, Result::BadArguments, {}},
      {"/velmora/bank", {11}, Result::Done, {A::bank(11)}},
      {"/velmora/bank", {12}, Result::BadArguments, {}},
      {"/velmora/bank", {}, Result::BadArguments, {}},
      {"/velmora/mix", {0}, Result::Done, {A::mix(0)}},
      {"/velmora/mix", {31}, Result::Done, {A::mix(31)}},
      {"/velmora/mix", {32}, Result::BadArguments, {}},
      {"/velmora/effect", {57, 1}, Result::Done, {A::key(dik::Space, true)}},
      {"/velmora/effect", {14, 0}, Result::Done, {A::key(dik::Back, false)}},
      {"/velmora/effect", {2, 1}, Result::BadArguments, {}},
      {"/velmora/effect", {dik::Tab, 1}, Result::BadArguments, {}},
      {"/velmora/clear", {1}, Result::Done, {A::clear()}},
      {"/velmora/clear", {0}, Result::Done, {}},
      {"/velmora/clear", {}, Result::BadArguments, {}},
      {"/velmora/blend", {999}, Result::BadArguments, {}},
      {"/velmora/blend", {0}, Result::Done, {}},
      {"/velmora/tap", {}, Result::Done, {A::tap()}},
      {"/velmora/tap", {1}, Result::BadArguments, {}},
      {"/velmora/bpm", {120}, Result::Done, {A::bpm(120000)}},
      {"/velmora/bpm", {20}, Result::Done, {A::bpm(20000)}},
      {"/velmora/bpm", {999}, Result::Done, {A::bpm(999000)}},
      {"/velmora/bpm", {19}, Result::BadArguments, {}},
      {"/velmora/bpm", {1000}, Result::BadArguments, {}},
      {"/velmora/bpm", {}, Result::BadArguments, {}},
      {"/velmora/keys", {2, 1}, Result::Unknown, {}},
      {"/velmora", {1}, Result::Unknown, {}},
      {"/other/key", {2, 1}, Result::Unknown, {}},
      {"", {}, Result::Unknown, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // A new translator holds no blend key, which is why blend 0 in the table gives Done without a
    // key release.
    OscTranslator t;
    std::vector<A> out;
    EXPECT_EQ(t.translate(c.address, c.args, out), c.result);
    EXPECT_EQ(out, c.actions);
  }
}

TEST(OscTranslator, BpmTakesTheMessagesOwnNumberWhenItIsKnown) {
  OscTranslator t;
  std::vector<A> out;
  const std::vector<int> rounded{121};
  // The exact value decides: 120.5 gives 120500, where the rounded 121 would have given 121000.
  const std::vector<double> exact{120.5};
  EXPECT_EQ(t.translate("/velmora/bpm", rounded, out, exact), Result::Done);
  EXPECT_EQ(out, (std::vector<A>{A::bpm(120500)}));
  // 999.4 rounds to 999 but is out of range as sent.
  out.clear();
  const std::vector<int> near{999};
  const std::vector<double> over{999.4};
  EXPECT_EQ(t.translate("/velmora/bpm", near, out, over), Result::BadArguments);
  EXPECT_TRUE(out.empty());
}

TEST(OscTranslator, BlendKeyHeldUntilBlendZeroAndSwitchedUpThenDown) {
  OscTranslator t;
  // The action list is new for each call, so an expectation sees one message's actions, while the
  // translator is captured by reference and carries the held key on.
  auto blend = [&](int mode) {
    std::vector<A> out;
    const std::vector<int> args{mode};
    EXPECT_EQ(t.translate("/velmora/blend", args, out), Result::Done);
    return out;
  };
  EXPECT_EQ(blend(1280), (std::vector<A>{A::key(dik::Tab, true)}));
  EXPECT_EQ(blend(1280), std::vector<A>{}) << "held already";
  // The old key is released before the new one is pressed, so two blend keys are not down
  // together.
  EXPECT_EQ(blend(256), (std::vector<A>{A::key(dik::Tab, false), A::key(dik::Return, true)}));
  EXPECT_EQ(blend(1536), (std::vector<A>{A::key(dik::Return, false), A::key(dik::LShift, true)}));
  EXPECT_EQ(t.heldBlendKey(), dik::LShift);
  // Mode 768 has no key of its own: it releases the held one just as 0 does, and the next 256 is
  // therefore a press alone.
  EXPECT_EQ(blend(768), (std::vector<A>{A::key(dik::LShift, false)}));
  EXPECT_EQ(blend(256), (std::vector<A>{A::key(dik::Return, true)}));
  EXPECT_EQ(blend(0), (std::vector<A>{A::key(dik::Return, false)}));
  EXPECT_EQ(t.heldBlendKey(), 0);
}
