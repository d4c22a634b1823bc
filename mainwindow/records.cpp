/*
 * Turns window and control records into lists of tagged property entries and hands these to the
 * platform's record encoder. For a control, encode visits the same variant twice, once for the
 * property table and once for the entries, so both describe the same alternative. EntriesOf starts
 * from the shared head for controls that have a position and then appends what belongs to the
 * kind. Nothing is cached: a call builds its list anew from the record it is given.
 */
#include "mainwindow/records.h"

#include "platform/core/window.h"

namespace mainwindow::records {

namespace {

using plat::RecordEntry;
using Entries = std::vector<RecordEntry>;

// The four helpers fix the type stored beside the tag as well as its value: 0 through i is a
// 32-bit integer, false through b is a boolean. Choosing the wrong letter changes the entry's
// type.
RecordEntry s(std::uint16_t tag, const std::string& v) { return {tag, v}; }
RecordEntry i(std::uint16_t tag, int v) { return {tag, static_cast<std::int32_t>(v)}; }
RecordEntry b(std::uint16_t tag, bool v) { return {tag, v}; }
RecordEntry c(std::uint16_t tag, Colour v) { return {tag, v}; }

// Name, Index, Left, Top, Width, Height, the four locks, TabPanelIndex.
// clang-format off
Entries head(const Common& k) {
  namespace t = plat::tag;
  // Index and the four locks are constants here, so a record has no way to set them.
  return {s(t::Name, k.name),      i(t::Index, kNoIndex),      i(t::Left, k.left),
          i(t::Top, k.top),        i(t::Width, k.width),       i(t::Height, k.height),
          b(t::LockLeft, false),   b(t::LockTop, false),       b(t::LockRight, false),
          b(t::LockBottom, false), i(t::TabPanelIndex, k.tabPanelIndex)};
}
// clang-format on

void add(Entries& e, std::initializer_list<RecordEntry> more) { e.insert(e.end(), more); }

// Puts a carriage return between items and none at the ends: 1, 2, 3 becomes "1\r2\r3", and an
// empty list gives an empty string. Testing n rather than the text so far keeps the separator
// after an empty first item. An item containing a carriage return could not be told from two
// items.
std::string joinItems(const std::vector<std::string>& items) {
  std::string all;
  for (std::size_t n = 0; n < items.size(); ++n) {
    if (n) all += '\r';
    all += items[n];
  }
  return all;
}

// clang-format off
struct EntriesOf {
  // A timer has no Common part, so head is not used and its name does not reach the entries;
  // nameOf is the way to get it.
  Entries operator()(const TimerRecord& r) const {
    return {i(plat::Timer::Mode, r.mode), i(plat::Timer::Period, r.periodMs)};
  }
  Entries operator()(const RectangleRecord& r) const {
    using R = plat::Rectangle;
    namespace t = plat::tag;
    Entries e = head(r.c);
    // Visible and Enabled are constants for the kinds that write them, not record fields. The
    // order of entries differs by kind, with InitialParent last here but directly after head for a
    // separator, so keep each list's own order when editing.
    add(e, {b(t::Visible, true), s(t::HelpTag, r.c.helpTag), b(t::AutoDeactivate, r.c.autoDeactivate),
            b(t::Enabled, true), c(R::FillColor, r.fillColor), i(R::BorderWidth, r.borderWidth),
            c(R::TopLeftColor, r.topLeftColor), c(R::BottomRightColor, r.bottomRightColor),
            s(t::InitialParent, r.c.initialParent)});
    return e;
  }
  Entries operator()(const PagePanelRecord& r) const {
    using P = plat::PagePanel;
    namespace t = plat::tag;
    Entries e = head(r.c);
    // A page panel's enabled state goes under its own tag, OwnEnabled, in place of the shared
    // t::Enabled.
    add(e, {i(P::PanelCount, r.panelCount), i(P::Value, r.value), b(t::Visible, true), s(t::HelpTag, r.c.helpTag),
            b(t::AutoDeactivate, r.c.autoDeactivate), b(P::OwnEnabled, true),
            s(t::InitialParent, r.c.initialParent)});
    return e;
  }
  Entries operator()(const SliderRecord& r) const {
    using S = plat::Slider;
    namespace t = plat::tag;
    Entries e = head(r.c);
    // The range is written as minimum, value, maximum; the tempo slider gives 0, 150, 300.
    add(e, {b(t::Enabled, true), b(t::Visible, true), s(t::HelpTag, r.c.helpTag),
            b(t::AutoDeactivate, r.c.autoDeactivate), i(S::Minimum, r.minimum), i(S::Value, r.value),
            i(S::Maximum, r.maximum), i(S::LineStep, r.lineStep), i(S::PageStep, r.pageStep),
            b(S::LiveScroll, r.liveScroll), s(t::InitialParent, r.c.initialParent)});
    return e;
  }
  Entries operator()(const StaticTextRecord& r) const {
    using T = plat::StaticText;
    namespace t = plat::tag;
    Entries e = head(r.c);
    // One Font spreads over four entries: StaticText7 gives Geneva, 36, bold true and italic true.
    // Underline is fixed at false, since Font is not asked for it.
    add(e, {s(T::Text, r.text), i(T::TextAlign, r.textAlign), c(T::TextColor, r.textColor),
            b(T::MultiLine, r.multiLine), b(t::Enabled, true), b(t::Visible, true), s(t::HelpTag, r.c.helpTag),
            b(t::AutoDeactivate, r.c.autoDeactivate), s(T::TextFont, r.font.family),
            i(T::TextSize, r.font.size), b(T::Bold, r.font.bold), b(T::Italic, r.font.italic),
            b(T::Underline, false), s(T::DataSource, ""), s(T::DataField, ""),
            s(t::InitialParent, r.c.initialParent)});
    return e;
  }
  Entries operator()(const PushButtonRecord& r) const {
    using P = plat::PushButton;
    namespace t = plat::tag;
    Entries e = head(r.c);
    add(e, {s(P::Caption, r.caption), b(P::Default, r.isDefault), b(P::Cancel, r.cancel), b(t::Enabled, true),
            b(t::Visible, true), s(t::HelpTag, r.c.helpTag), b(t::AutoDeactivate, r.c.autoDeactivate),
            s(P::TextFont, r.font.family), i(P::TextSize, r.font.size), b(P::Bold, r.font.bold),
            b(P::Italic, r.font.italic), b(P::Underline, false), s(t::InitialParent, r.c.initialParent)});
    return e;
  }
  Entries operator()(const SeparatorRecord& r) const {
    namespace t = plat::tag;
    Entries e = head(r.c);
    // A separator adds no tags of its own, only shared ones.
    add(e, {s(t::InitialParent, r.c.initialParent), b(t::Visible, true), s(t::HelpTag, r.c.helpTag),
            b(t::AutoDeactivate, r.c.autoDeactivate), b(t::Enabled, true)});
    return e;
  }
  Entries operator()(const BevelButtonRecord& r) const {
    using B = plat::BevelButton;
    namespace t = plat::tag;
    Entries e = head(r.c);
    // The icon is not among these entries; a step button's lamp travels in ControlSpec's picture
    // field instead. Value is a boolean while MenuValue is an integer, so the two need different
    // helpers.
    add(e, {s(t::InitialParent, r.c.initialParent), b(t::Visible, true), s(t::HelpTag, r.c.helpTag),
            b(t::AutoDeactivate, r.c.autoDeactivate), b(t::Enabled, true), s(B::Caption, r.caption),
            i(B::CaptionAlign, r.captionAlign), i(B::CaptionPlacement, r.captionPlacement),
            i(B::CaptionDelta, r.captionDelta), i(B::IconAlign, r.iconAlign), i(B::IconDX, r.iconDX),
            i(B::IconDY, r.iconDY), i(B::Bevel, r.bevel), i(B::HasMenu, r.hasMenu), b(B::Value, r.value),
            i(B::MenuValue, r.menuValue), i(B::ButtonType, r.buttonType), b(B::AcceptFocus, r.acceptFocus),
            s(B::TextFont, r.font.family), i(B::TextSize, r.font.size), b(B::Bold, r.font.bold),
            b(B::Italic, r.font.italic), b(B::Underline, false)});
    return e;
  }
  Entries operator()(const PopupMenuRecord& r) const {
    using P = plat::PopupMenu;
    namespace t = plat::tag;
    Entries e = head(r.c);
    // The whole item list becomes a single string entry, with the selected index following it as a
    // separate integer.
    add(e, {b(t::Enabled, true), s(P::InitialValue, joinItems(r.items)), i(P::ListIndex, r.listIndex),
            b(t::Visible, true), s(t::HelpTag, r.c.helpTag), b(t::AutoDeactivate, r.c.autoDeactivate),
            s(P::TextFont, r.font.family), i(P::TextSize, r.font.size), b(P::Bold, r.font.bold),
            b(P::Italic, r.font.italic), b(P::Underline, false), s(P::DataSource, ""), s(P::DataField, ""),
            s(t::InitialParent, r.c.initialParent)});
    return e;
  }
  Entries operator()(const CanvasRecord& r) const {
    using C = plat::Canvas;
    namespace t = plat::tag;
    Entries e = head(r.c);
    add(e, {b(t::Visible, true), s(t::HelpTag, r.c.helpTag), b(t::AutoDeactivate, r.c.autoDeactivate),
            b(t::Enabled, true), b(C::UseFocusRing, r.useFocusRing), b(C::AcceptFocus, r.acceptFocus),
            b(C::AcceptTabs, r.acceptTabs), b(C::EraseBackground, r.eraseBackground),
            s(t::InitialParent, r.c.initialParent)});
    return e;
  }
};
// clang-format on

struct KindOf {
  // std::visit needs an overload for each alternative, so a new record type must be added both
  // here and in EntriesOf. A wrong kind would still compile, but would pair the entries with
  // another control's property table.
  plat::ControlKind operator()(const TimerRecord&) const { return plat::ControlKind::Timer; }
  plat::ControlKind operator()(const RectangleRecord&) const { return plat::ControlKind::Rectangle; }
  plat::ControlKind operator()(const PagePanelRecord&) const { return plat::ControlKind::PagePanel; }
  plat::ControlKind operator()(const SliderRecord&) const { return plat::ControlKind::Slider; }
  plat::ControlKind operator()(const StaticTextRecord&) const { return plat::ControlKind::StaticText; }
  plat::ControlKind operator()(const PushButtonRecord&) const { return plat::ControlKind::PushButton; }
  plat::ControlKind operator()(const SeparatorRecord&) const { return plat::ControlKind::Separator; }
  plat::ControlKind operator()(const BevelButtonRecord&) const { return plat::ControlKind::BevelButton; }
  plat::ControlKind operator()(const PopupMenuRecord&) const { return plat::ControlKind::PopupMenu; }
  plat::ControlKind operator()(const CanvasRecord&) const { return plat::ControlKind::Canvas; }
};

}  // namespace

// clang-format off
std::vector<RecordEntry> entries(const WindowRecord& r) {
  using W = plat::Window;
  // A window has no Common part, so its size comes from its own W tags and head plays no role.
  // Resizeable, MaximizeButton and MinimizeButton are independent entries, which is why
  // mainWindowRecord switches off all three.
  return {i(W::Placement, r.placement),      i(W::Width, r.width),
          i(W::Height, r.height),            i(W::MinWidth, r.minWidth),
          i(W::MinHeight, r.minHeight),      i(W::MaxWidth, r.maxWidth),
          i(W::MaxHeight, r.maxHeight),      i(W::Frame, r.frame),
          b(W::Composite, r.composite),      b(W::HasBackColor, r.hasBackColor),
          c(W::BackColor, r.backColor),      s(W::Title, r.title),
          b(W::Visible, r.visible),          b(W::FullScreen, r.fullScreen),
          b(W::MenuBarVisible, r.menuBarVisible), b(W::CloseButton, r.closeButton),
          b(W::Resizeable, r.resizeable),    b(W::LiveResize, r.liveResize),
          b(W::MaximizeButton, r.maximizeButton), b(W::MinimizeButton, r.minimizeButton),
          s(W::BalloonHelp, r.balloonHelp),  i(W::MacProcId, r.macProcId)};
}
// clang-format on

std::vector<RecordEntry> entries(const ControlRecord& r) { return std::visit(EntriesOf{}, r); }

plat::ControlKind kindOf(const ControlRecord& r) { return std::visit(KindOf{}, r); }

// The result refers into r and holds only while r lives unchanged. mainWindowControls therefore
// copies the name into a string before it moves the record. The lambda's explicit reference return
// matters too: without it the name would be returned by value and this function would refer to a
// dead temporary.
const std::string& nameOf(const ControlRecord& r) {
  return std::visit(
      [](const auto& rec) -> const std::string& {
        // Must be if constexpr, as TimerRecord has no member c and the other branch would not
        // compile for it.
        if constexpr (std::is_same_v<std::decay_t<decltype(rec)>, TimerRecord>) return rec.name;
        else return rec.c.name;
      },
      r);
}

plat::RecordBytes encode(const WindowRecord& r) { return plat::encodeRecord(plat::windowPropertyTable(), entries(r)); }

plat::RecordBytes encode(const ControlRecord& r) {
  // For a step button, kindOf yields BevelButton, which selects that kind's table, and entries
  // yields the matching list.
  return plat::encodeRecord(plat::propertyTableOf(kindOf(r)), entries(r));
}

}  // namespace mainwindow::records
