// The layout record codec: the byte format both ways, applied as one state.
#include <gtest/gtest.h>

#include "app/aboutwin.h"
#include "fixture.h"
#include "mainwindow/layouts.h"
#include "mainwindow/records.h"
#include "platform/core/record.h"
#include "platform/core/window.h"
#include "sound/effects_window.h"
#include "sound/kits.h"

namespace {

using namespace mainwindow::records;
using plat::RecordBytes;
using plat::RecordEntry;
using plat::RecordError;

// Each test works on real controls made in one scratch window, and checks the bytes from the
// encoder against what the decoder and the property getters give back.
class RecordTest : public testing_support::PlatformTest {
 protected:
  // A bare window to create controls of any class in.
  plat::Window window_{platform_, "scratch"};

  // Each call makes another control in the scratch window, so no value left by an earlier record
  // can make a later check pass.
  plat::Control& fresh(plat::ControlKind kind) { return window_.newControl(kind); }

  // Decoding gives back the entries; applying leaves each property at the
  // last value its record gives it.
  void expectRoundTrip(plat::PropertyObject& target, const std::vector<RecordEntry>& entries, const RecordBytes& bytes,
                       const std::string& name) {
    EXPECT_EQ(plat::decodeRecord(target.propertyTable(), bytes, name), entries) << name;
    plat::applyRecord(target, bytes, name);
    for (const auto& e : entries) {
      // A tag may occur more than once in a record, and the later entry wins. With Left 1 and then
      // Left 2, both passes of the outer loop look for 2. The search covers the whole list, so an
      // entry whose tag occurs once finds itself.
      const RecordEntry* last = &e;
      for (const auto& later : entries)
        if (later.tag == e.tag) last = &later;
      EXPECT_EQ(target.property(e.tag), last->value) << name << " tag " << e.tag;
    }
  }
};

TEST_F(RecordTest, EveryRecordOfTheProgramSurvivesEncodeDecodeAndApply) {
  int count = 0;
  for (const WindowRecord* w :
       {&app::aboutWindowRecord(), &mainwindow::mainWindowRecord(), &sound::effectsWindowRecord()}) {
    plat::Window target(platform_, "target");
    expectRoundTrip(target, entries(*w), encode(*w), w->title);
    ++count;
  }
  for (const auto& specs :
       {app::aboutControls(), mainwindow::mainWindowControls(sound::kitChoices()), sound::effectsWindowControls()}) {
    for (const auto& spec : specs) {
      plat::Control& target = fresh(kindOf(spec.record));
      expectRoundTrip(target, entries(spec.record), encode(spec.record), nameOf(spec.record));
      ++count;
    }
  }
  // The loops would pass just as well over a shortened table, so the total is pinned. It must
  // change along with the number of controls in any of the three windows.
  EXPECT_EQ(count, 308) << "3 windows and 305 controls";
}

TEST_F(RecordTest, TextsAreLengthPrefixedWhateverTheirLength) {
  // The about text is far over 255 bytes: its length needs more than a byte.
  const auto about = app::aboutControls();
  const auto& label = std::get<StaticTextRecord>(about.at(2).record);
  // Stops the test if the text gets too short to need a second length byte, since the round trip
  // below would then prove less than it claims.
  ASSERT_GT(label.text.size(), 255u);
  const RecordBytes bytes = encode(about.at(2).record);
  plat::StaticText& target = window_.newControl<plat::StaticText>();
  plat::applyRecord(target, bytes, "StaticText3");
  EXPECT_EQ(target.text(), label.text);

  // An empty text is a zero count and nothing after it.
  const RecordBytes empty =
      plat::encodeRecord(plat::propertyTableOf(plat::ControlKind::StaticText), {{plat::tag::HelpTag, std::string()}});
  // Two bytes of tag, 0x000E, then a four-byte count of zero.
  EXPECT_EQ(empty, (RecordBytes{0x00, 0x0E, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(RecordTest, ValuesAreBigEndianInTheirFourEncodings) {
  const RecordBytes bytes = plat::encodeRecord(plat::propertyTableOf(plat::ControlKind::Rectangle),
                                               {{plat::tag::Index, std::int32_t{INT32_MIN}},
                                                {plat::tag::Left, std::int32_t{-1}},
                                                {plat::tag::Visible, true},
                                                {plat::Rectangle::FillColor, plat::rgb(0x62C702)},
                                                {plat::tag::Name, std::string("ab")}});
  // Entries come out in the order given, each behind a two-byte tag. Integers take four bytes in
  // two's complement, so INT32_MIN is 80 00 00 00; a Boolean takes one, a colour three, and a text
  // a four-byte count before its characters.
  EXPECT_EQ(bytes, (RecordBytes{0x00, 0x01, 0x80, 0x00, 0x00, 0x00,  // Index
                                0x00, 0x13, 0xFF, 0xFF, 0xFF, 0xFF,  // Left -1
                                0x00, 0x12, 0x01,                    // Visible
                                0x00, 0x20, 0x62, 0xC7, 0x02,        // FillColor
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 'a', 'b'}));
}

TEST_F(RecordTest, APagePanelRecordCarriesItsOwnEnabledAtTag32) {
  const PagePanelRecord panel{.c = {.name = "PagePanel1", .left = 86, .top = 153, .width = 705, .height = 90},
                              .panelCount = 10};
  const auto e = entries(ControlRecord{panel});
  const auto has = [&](std::uint16_t t) {
    return std::any_of(e.begin(), e.end(), [t](const RecordEntry& x) { return x.tag == t; });
  };
  EXPECT_TRUE(has(32));
  // Tag numbers are read through the table of the control's kind: 32 is Enabled here, but 0x20,
  // the same number, is a Rectangle's FillColor.
  EXPECT_FALSE(has(plat::tag::Enabled));
  auto& target = window_.newControl<plat::PagePanel>();
  plat::applyRecord(target, plat::encodeRecord(target.propertyTable(), {{32, false}}), "PagePanel1");
  EXPECT_FALSE(target.enabled());
}

TEST_F(RecordTest, ASliderTakesItsRecordAsOneStateWhateverTheEntryOrder) {
  // The tempo slider's record sets Value 150 before Maximum 300.
  const SliderRecord tempo{.c = {.name = "tempo"}, .minimum = 0, .value = 150, .maximum = 300};
  auto& slider = window_.newControl<plat::Slider>();
  // If each entry were clamped as it arrived, 150 could be cut to a lower maximum still in force,
  // and the later 300 would not bring it back.
  plat::applyRecord(slider, encode(ControlRecord{tempo}), "tempo");
  EXPECT_EQ(slider.value(), 150);
  EXPECT_EQ(slider.maximum(), 300);
}

struct MalformedCase {
  const char* what;
  RecordBytes bytes;
  // Where the faulty entry's tag starts, not the byte at which reading fails. In the text case the
  // count of 9 outruns the two characters left, yet the offset is still 6.
  std::size_t offset;
};

TEST_F(RecordTest, AMalformedRecordIsRefusedWithItsOffsetAndChangesNothing) {
  const RecordBytes good = {0x00, 0x13, 0x00, 0x00, 0x00, 0x07};  // Left 7
  // Every case opens with the same valid six-byte entry, Left 7, so the fault sits at 6 and a
  // partial apply would show.
  const std::vector<MalformedCase> cases = {
      {"unknown tag", {0x00, 0x13, 0, 0, 0, 7, 0x00, 0x33, 0x01}, 6},
      {"object tag", {0x00, 0x13, 0, 0, 0, 7, 0x00, 0x24}, 6},
      {"read-only tag", {0x00, 0x13, 0, 0, 0, 7, 0x00, 0x04, 0, 0, 0, 1}, 6},
      {"integer past the end", {0x00, 0x13, 0, 0, 0, 7, 0x00, 0x14, 0x00, 0x01}, 6},
      {"text past the end", {0x00, 0x13, 0, 0, 0, 7, 0x00, 0x20, 0, 0, 0, 9, 'a', 'b'}, 6},
      {"half a tag", {0x00, 0x13, 0, 0, 0, 7, 0x00}, 6},
      {"Boolean that is not 0 or 1", {0x00, 0x13, 0, 0, 0, 7, 0x00, 0x12, 0x02}, 6},
  };
  for (const auto& c : cases) {
    // A new button per case, so Left starts at 0 whatever the case before did.
    auto& button = window_.newControl<plat::BevelButton>();
    try {
      plat::applyRecord(button, c.bytes, "button5");
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const RecordError& e) {
      EXPECT_EQ(e.recordName(), "button5") << c.what;
      EXPECT_EQ(e.offset(), c.offset) << c.what;
      EXPECT_NE(std::string(e.what()).find("button5"), std::string::npos);
    }
    // Holds only if the whole record is checked before the first property is set; applying while
    // decoding would leave 7 here.
    EXPECT_EQ(button.left(), 0) << c.what << ": the good entry before the fault was applied";
  }
  // The shared first entry is accepted on its own, so the refusals above came from what followed
  // it.
  auto& button = window_.newControl<plat::BevelButton>();
  plat::applyRecord(button, good, "button5");
  EXPECT_EQ(button.left(), 7);
}

}  // namespace
