#pragma once
// The program's one window: labelled "main", titled "Panoply", borderless full-screen on its
// monitor, black until the presentation paints.

#include <QQuickWindow>

namespace panoply::host {

inline constexpr const char* kMainWindowLabel = "main";

// Creates the window and shows it full-screen; nullptr when it cannot be created.
QQuickWindow* createMainWindow();
// The start-up hook's pointer step: hidden while over the window.
void hidePointer(QQuickWindow* window);

} // namespace panoply::host
