#pragma once
// The layout rules that the wizard's pages and every front-end keep alike,
// each written down once.
namespace wizard {

// The main window's content area, in pixels.
inline constexpr int kWindowWidth = 500;
inline constexpr int kWindowHeight = 360;

// Everything but the banner keeps this distance from the window's edges: the
// separator, the button row, the progress bar and the texts beside the
// banner. A text that would run into it wraps instead.
inline constexpr int kPageMargin = 10;

// A button is never narrower than this, however short its label, and it is
// this high.
inline constexpr int kMinButtonWidth = 80;
inline constexpr int kButtonHeight = 30;

// The room a page gives one line of text (a caption, a check box) before the
// text wraps.
inline constexpr int kLineHeight = 20;

}  // namespace wizard
