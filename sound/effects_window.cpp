#include "sound/effects_window.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "mainwindow/find.h"
#include "mainwindow/pictures.h"
#include "platform/core/platform.h"
#include "sound/kits.h"

namespace sound {

namespace {

using namespace mainwindow::records;

// clang-format off
const WindowRecord kEffectsRecord{
    .width = 580, .height = 200, .composite = true, .backColor = rgb(0xFFFFFF), .title = "Effects and sliders",
    .minimizeButton = true,
};
// clang-format on

struct LevelSlider {
  std::string_view name;
  Row row;
};

// In creation order: the left column, then the right one.
constexpr std::array<LevelSlider, kRowCount> kLevelSliders = {{
    {"bdslider", Row::BassDrum},
    {"sdslider", Row::Snare},
    {"ltslider", Row::LowTom},
    {"htslider", Row::HighTom},
    {"cyslider", Row::Cymbal},
    {"ohslider", Row::OpenHiHat},
    {"chslider", Row::ClosedHiHat},
    {"rsslider", Row::Rimshot},
    {"clslider", Row::Clap},
    {"cbslider", Row::Cowbell},
}};

constexpr bool slidersFollowTheRows() {
  for (std::size_t n = 0; n < kLevelSliders.size(); ++n)
    if (static_cast<std::size_t>(kLevelSliders[n].row) != n) return false;
  return true;
}
static_assert(slidersFollowTheRows(), "a row's slider is found at the row's index");

// Opening the window loads the sliders with the cymbal after the hi-hats;
// the pan slider walks the kit's rows in the same order.
constexpr std::array<Row, kRowCount> kMixOrder = {
    Row::BassDrum,    Row::Snare,  Row::LowTom,  Row::HighTom, Row::OpenHiHat,
    Row::ClosedHiHat, Row::Cymbal, Row::Rimshot, Row::Clap,    Row::Cowbell,
};

// The pan slider's note order: A, A2, B, then C to G2.
constexpr std::array<int, 12> kPanNoteOrder = {10, 11, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// A level change compares the selected kit with each kit in its level turn;
// it reads the popup anew before each comparison.
constexpr auto kLevelKitOrder = kitsByLevelTurn();

std::size_t at(Row row) { return static_cast<std::size_t>(row); }

std::string selectedKit() { return mainwindow::find().control<plat::PopupMenu>("patchmenu").text(); }

plat::Slider& slider(const plat::Event& event) { return dynamic_cast<plat::Slider&>(*event.me); }

const Font kLabelFont{"System", 0, false};
const Font kBoldLabelFont{"System", 0, true};

bool levelChanged(const plat::Event& event, Row row) {
  for (const Kit* kit : kLevelKitOrder) {
    if (selectedKit() != kit->name) continue;
    const Item item = kit->rows.at(at(row));
    plat::Sound& sound = checked(soundItem(item), item);
    sound.setVolume(slider(event).value());
    return false;
  }
  return false;
}

bool Slider13_ValueChanged(const plat::Event& event) {
  const int voice = mainwindow::find().control<plat::PopupMenu>("basslineinstr1").listIndex();
  const VoiceItems& notes = voiceItems(voice);
  VoiceSounds noteSounds;
  for (int note : kPanNoteOrder) noteSounds.at(note - 1) = soundItem(notes.at(note - 1));

  const KitItems* rows = kitItems(selectedKit());
  KitSounds rowSounds;
  if (rows)
    for (Row row : kMixOrder) rowSounds[at(row)] = soundItem(rows->at(at(row)));

  if (rows)
    for (Row row : kMixOrder) checked(rowSounds[at(row)], rows->at(at(row))).setPan(slider(event).value());
  for (int note : kPanNoteOrder) checked(noteSounds.at(note - 1), notes.at(note - 1)).setPan(slider(event).value());
  return false;
}

// The pan of BASS whatever the kit: the slider shows one pan, and BASS is
// the first sound of the first kit.
bool Slider13_Open(const plat::Event& event) {
  const int pan = checked(soundItem(Item::BASS), Item::BASS).pan();
  slider(event).setValue(pan);
  return false;
}

// Shows the volumes of the kit selected now. Setting a slider raises its
// level handler, which writes the same volume back: nothing changes.
bool Open(const plat::Event& event) {
  const std::string kit = selectedKit();
  const KitItems* items = kitItems(kit);
  const std::optional<KitSounds> sounds = kitSounds(kit);
  if (!items || !sounds) return false;
  for (Row row : kMixOrder) {
    const int volume = checked(sounds->at(at(row)), items->at(at(row))).volume();
    event.window.control<plat::Slider>(kLevelSliders[at(row)].name).setValue(volume);
  }
  return false;
}

}  // namespace

namespace {

// Level slider n (creation order): two columns of five, the right column's
// sliders a little taller.
// clang-format off
mainwindow::ControlSpec levelSlider(std::size_t n) {
  const bool left = n < 5;
  constexpr int kTops[5] = {31, 64, 96, 128, 160};
  return {SliderRecord{.c = {.name = std::string(kLevelSliders[n].name), .left = left ? 60 : 268,
                             .top = kTops[n % 5], .width = 160, .height = left ? 20 : 26},
                       .minimum = 0, .value = 100, .maximum = 100, .lineStep = 1, .pageStep = 20, .liveScroll = true},
          {"ValueChanged"}};
}
// clang-format on

}  // namespace

std::vector<mainwindow::ControlSpec> effectsWindowControls() {
  const Colour black = rgb(0x000000);
  std::vector<mainwindow::ControlSpec> specs;
  for (std::size_t n = 0; n < kLevelSliders.size(); ++n) specs.push_back(levelSlider(n));
  // clang-format off
  std::vector<mainwindow::ControlSpec> rest = {
      // Two carriage returns between the captions put each beside its slider.
      {StaticTextRecord{.c = {.name = "StaticText1", .left = 20, .top = 31, .width = 28, .height = 149},
                        .text = "BD\r\rSD\r\rLT\r\rHT\r\rCY", .textAlign = 1, .textColor = black,
                        .multiLine = true, .font = kBoldLabelFont}},
      {SliderRecord{.c = {.name = "Slider13", .left = 449, .top = 35, .width = 111, .height = 16},
                    .minimum = -100, .value = 0, .maximum = 100, .lineStep = 1, .pageStep = 20, .liveScroll = true},
       {"ValueChanged", "Open"}},
      {StaticTextRecord{.c = {.name = "StaticText3", .left = 449, .top = 7, .width = 100, .height = 20},
                        .text = "Pan", .textColor = black, .font = kBoldLabelFont}},
      {StaticTextRecord{.c = {.name = "StaticText4", .left = 449, .top = 63, .width = 29, .height = 20},
                        .text = "Left", .textColor = black, .font = kLabelFont}},
      {StaticTextRecord{.c = {.name = "StaticText5", .left = 527, .top = 64, .width = 35, .height = 20},
                        .text = "Right", .textColor = black, .font = kLabelFont}},
      {StaticTextRecord{.c = {.name = "StaticText6", .left = 232, .top = 31, .width = 24, .height = 149},
                        .text = "OH\r\rCH\r\rRS\r\rCL\r\rCB", .textAlign = 1, .textColor = black,
                        .multiLine = true, .font = kBoldLabelFont}},
      {StaticTextRecord{.c = {.name = "StaticText7", .left = 20, .top = 7, .width = 100, .height = 20},
                        .text = "Levels", .textColor = black, .font = kBoldLabelFont}},
  };
  // clang-format on
  specs.insert(specs.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return specs;
}

const WindowRecord& effectsWindowRecord() { return kEffectsRecord; }

EffectsWindow::EffectsWindow(plat::Platform& platform) : plat::Window(platform, "Window3") {
  for (const LevelSlider& s : kLevelSliders) {
    const Row row = s.row;
    handlers().add(std::string(s.name) + "_ValueChanged", [row](const plat::Event& e) { return levelChanged(e, row); });
  }
  handlers().add("Slider13_ValueChanged", Slider13_ValueChanged);
  handlers().add("Slider13_Open", Slider13_Open);
  handlers().add("Open", Open);
}

void EffectsWindow::Layout() {
  setBackdrop(mainwindow::panel());
  plat::applyRecord(*this, encode(kEffectsRecord), "Window3");
}

void EffectsWindow::CreateControls() {
  for (const mainwindow::ControlSpec& spec : effectsWindowControls()) mainwindow::createControl(*this, spec);
}

EffectsWindow& Window3() { return plat::implicitInstance<EffectsWindow>("Window3"); }

bool sliderbutton_Action(const plat::Event&) {
  Window3().show();
  return false;
}

}  // namespace sound
