#pragma once
#include <functional>
// The program's one window: labelled "main", titled "Panoply", borderless full-screen on its
// monitor, black until the presentation paints.

#include <QQuickWindow>

namespace panoply::host {

inline constexpr const char* kMainWindowLabel = "main";

// How long the screens keep still before the window follows a change.
inline constexpr int kScreenSettleMs = 200;

// Creates the window and shows it full-screen, following its screen; nullptr when it cannot be
// created.
// `beforeShow` sees the window before it is shown (the graphics API's own settings).
// The windowed mode, for trying the player at a desk: PANOPLY_WINDOWED="1280x720" (or "1" for
// that size) gives a normal window of that size, movable and not kept on top, with the pointer
// shown, which a person closes as any window. Empty when not asked for: a screen's window.
QSize windowedSize();

QQuickWindow* createMainWindow(const std::function<void(QQuickWindow*)>& beforeShow = {});
// Places the window over its screen as it is now (the primary one when its own went), full-screen;
// with no screen at all it waits for one.
void coverScreen(QQuickWindow* window);
// Covers the screen again after any change: a resolution or orientation, the pixel density, a
// screen removed or added, the primary one changed.
void followScreen(QQuickWindow* window);
// The start-up hook's pointer step: hidden while over the window.
void hidePointer(QQuickWindow* window);

} // namespace panoply::host
